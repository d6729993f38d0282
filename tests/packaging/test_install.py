"""An install into a temporary prefix, used from there only: completion scripts loaded the way
each shell finds them, manual pages that say what --help says, and the service files."""

import os
import plistlib
import re
import shlex
import shutil
import subprocess
import tempfile
import textwrap
import unittest

BUILD_DIR = os.environ["KELBO_BUILD_DIR"]

# Each case: the words typed before TAB, and the word that TAB must produce.
COMPLETION_CASES = [
    (["dis"], "dispatcher"),
    (["agent", "wakeup", "--dispatcher-u"], "--dispatcher-url"),
]

ZSH_DRIVER = textwrap.dedent(r"""
    zmodload zsh/zpty
    out=$1; functions_dir=$2; shift 2
    # Reads the shell's output until its next prompt (bracketed paste is switched on at each).
    wait_prompt() {
      local seen= chunk deadline=$(( SECONDS + 20 ))
      while (( SECONDS < deadline )); do
        if zpty -r -t z chunk; then seen+=$chunk; else sleep 0.05; fi
        [[ $seen == *$'\e[?2004h'* ]] && return 0
      done
      return 1
    }
    zpty z 'env PS1="> " zsh -f -i'
    wait_prompt || exit 3
    zpty -w z "fpath=(${(q)functions_dir} \$fpath); autoload -U compinit; compinit -u -D"
    wait_prompt || exit 3
    zpty -w z 'dump() { print -r -- "$BUFFER" >> '"${(q)out}"' }; zle -N dump; bindkey "^T" dump'
    wait_prompt || exit 3
    for line in "$@"; do
      zpty -w -n z "$line"$'\t\x14\x15'
    done
    deadline=$(( SECONDS + 20 ))
    while (( SECONDS < deadline )); do
      while zpty -r -t z chunk; do :; done
      [[ -f $out && $(wc -l < $out) -ge $# ]] && break
      sleep 0.1
    done
    zpty -d z
""")


def words(text):
    return " ".join(text.split())


def parse_help(text):
    """The parts of a --help text: description, examples, usage lines, commands, flags."""
    body, _, usage = text.partition("\n\nUsage:\n")
    description, _, examples = ("\n" + body).partition("\nExamples:\n")
    sections = {}
    for block in ("Usage:\n" + usage).split("\n\n"):
        title, _, rest = block.partition("\n")
        sections[title] = rest.splitlines()
    flags = []
    for line in sections.get("Flags:", []):
        if re.match(r"^(  -\w, --|      --)", line):
            form, _, help_text = line.strip().partition("   ")
            flags.append([form, help_text])
        else:
            flags[-1][1] += " " + line
    return {
        "description": words(description),
        "examples": textwrap.dedent(examples).strip("\n").splitlines(),
        "usage": [line.strip() for line in sections["Usage:"]],
        "commands": dict(line.strip().split(None, 1) for line in sections.get("Available Commands:", [])),
        "flags": [(words(form), words(help_text)) for form, help_text in flags],
    }


def parse_man(rendered):
    """The sections of a page rendered for a terminal, overstrike and page frame removed."""
    sections = {}
    current = None
    for line in re.sub(".\b", "", rendered).splitlines()[1:-1]:
        if line and not line.startswith(" "):
            current = sections.setdefault(line, [])
        elif current is not None:
            current.append(line[7:])
    for lines in sections.values():
        while lines and not lines[-1]:
            lines.pop()
    return sections


def man_flags(lines):
    flags = []
    for line in lines:
        if line.startswith("-"):
            flags.append([line, ""])
        elif line:
            flags[-1][1] += " " + line
    return [(words(form), words(help_text)) for form, help_text in flags]


class InstalledTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="kelbo-install-")
        cls.home = os.path.join(cls.prefix, "home")
        os.mkdir(cls.home)
        done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix, "--strip"],
                              capture_output=True, text=True)
        if done.returncode != 0:
            shutil.rmtree(cls.prefix, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)
        cls.share = os.path.join(cls.prefix, "share")
        cls.kelbo = os.path.join(cls.prefix, "bin", "kelbo")
        cls.env = {
            "PATH": os.path.join(cls.prefix, "bin") + os.pathsep + "/usr/bin:/bin",
            "HOME": cls.home,
            "LANG": "C.UTF-8",
            "XDG_DATA_DIRS": cls.share,
            "XDG_CONFIG_HOME": os.path.join(cls.home, ".config"),
            "XDG_DATA_HOME": os.path.join(cls.home, ".local", "share"),
            "MANPATH": os.path.join(cls.share, "man"),
        }

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def run_tool(self, argv, timeout=60):
        done = subprocess.run(argv, env=self.env, cwd=self.home, capture_output=True, text=True,
                              timeout=timeout)
        self.assertEqual(done.returncode, 0, f"{argv}: {done.stderr}")
        return done.stdout

    def help_tree(self):
        """Every command path that help lists, with its parsed --help and its short help."""
        tree = {}
        pending = [((), "")]
        while pending:
            path, short_help = pending.pop()
            parsed = parse_help(self.run_tool([self.kelbo, *path, "--help"]))
            tree[path] = (parsed, short_help)
            pending += [(path + (name,), short) for name, short in parsed["commands"].items()]
        return tree

    def test_layout(self):
        for relative in ["bin/kelbo", "share/bash-completion/completions/kelbo",
                         "share/zsh/site-functions/_kelbo", "share/fish/vendor_completions.d/kelbo.fish",
                         "share/man/man1/kelbo.1", "share/man/man1/kelbo-agent-wakeup.1",
                         "share/doc/kelbo/README.md", "share/doc/kelbo/LICENSE",
                         "share/doc/kelbo/docs/ui.png",
                         "share/doc/kelbo/examples/kelbo-dispatcher.service",
                         "share/doc/kelbo/examples/kelbo-relay.service",
                         "share/doc/kelbo/examples/kelbo-relay.env",
                         "share/doc/kelbo/examples/kelbo-relay.plist",
                         "share/doc/kelbo/examples/prometheus/kelbo_dispatcher_rules.yml"]:
            with self.subTest(path=relative):
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, relative)))
        self.assertTrue(os.access(self.kelbo, os.X_OK))

    def test_bash_loads_the_installed_script(self):
        script = os.path.join(self.share, "bash-completion", "completions", "kelbo")
        for typed, expected in COMPLETION_CASES:
            with self.subTest(typed=typed):
                out = self.run_tool(["bash", "--norc", "--noprofile", "-c", textwrap.dedent("""
                    source "$1"; shift
                    COMP_WORDS=(kelbo "$@"); COMP_CWORD=$#; COMP_TYPE=9
                    __kelbo_complete
                    printf '%s\\n' "${COMPREPLY[@]}"
                """), "bash", script, *typed])
                self.assertEqual(out, expected + "\n")

    def test_zsh_finds_the_installed_function(self):
        driver = os.path.join(self.home, "driver.zsh")
        with open(driver, "w") as handle:
            handle.write(ZSH_DRIVER)
        out_file = os.path.join(self.home, "zsh-buffers")
        lines = ["kelbo " + " ".join(typed) for typed, _ in COMPLETION_CASES]
        self.run_tool(["zsh", "-f", driver, out_file, os.path.join(self.share, "zsh", "site-functions"),
                       *lines], timeout=90)
        with open(out_file) as handle:
            buffers = handle.read().splitlines()
        self.assertEqual(buffers, ["kelbo " + " ".join(typed[:-1] + [word]) + " "
                                   for typed, word in COMPLETION_CASES])

    def test_fish_finds_the_vendor_completion(self):
        for typed, expected in COMPLETION_CASES:
            with self.subTest(typed=typed):
                # With its configuration, which builds the search path from XDG_DATA_DIRS.
                out = self.run_tool(["fish", "-c", "complete -C $argv[1]",
                                     "kelbo " + " ".join(typed)])
                self.assertEqual([entry.split("\t")[0] for entry in out.splitlines()], [expected])

    def test_one_page_per_command_saying_what_help_says(self):
        man_dir = os.path.join(self.share, "man", "man1")
        tree = self.help_tree()
        self.assertEqual(sorted(os.listdir(man_dir)),
                         sorted("-".join(("kelbo",) + path) + ".1" for path in tree))
        for path, (help_parts, short_help) in sorted(tree.items()):
            name = "-".join(("kelbo",) + path)
            page = os.path.join(man_dir, name + ".1")
            with self.subTest(page=name):
                lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page],
                                      capture_output=True, text=True)
                self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""))
                man = parse_man(self.run_tool(["mandoc", "-T", "utf8", "-O", "width=400", page]))
                self.assertEqual(man["SYNOPSIS"], help_parts["usage"])
                self.assertEqual(man_flags(man["OPTIONS"]), help_parts["flags"])
                self.assertEqual(words(" ".join(man.get("DESCRIPTION", []))), help_parts["description"])
                self.assertEqual(man.get("EXAMPLES", [""]), help_parts["examples"] or [""])
                if path:
                    self.assertEqual(man["NAME"], [f"{name} - {short_help}"])
        located = self.run_tool(["man", "-w", "kelbo-agent-wakeup"]).strip()
        self.assertEqual(located, os.path.join(man_dir, "kelbo-agent-wakeup.1"))

    def test_service_unit_verifies_and_its_arguments_parse(self):
        examples = os.path.join(self.share, "doc", "kelbo", "examples")
        with open(os.path.join(examples, "kelbo-dispatcher.service")) as handle:
            unit = handle.read()
        self.assertIn("ExecStart=/usr/bin/kelbo dispatcher run --state %S/kelbo/dispatcher.db $KELBO_DISPATCHER_ARGS\n", unit)
        for option in ["DynamicUser=yes", "StateDirectory=kelbo", "NoNewPrivileges=yes",
                       "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes"]:
            self.assertIn(option + "\n", unit)
        # systemd-analyze checks that the program exists: point the unit at this install.
        unit_file = os.path.join(self.home, "kelbo-dispatcher.service")
        with open(unit_file, "w") as handle:
            handle.write(unit.replace("/usr/bin/kelbo", self.kelbo))
        verify = subprocess.run(["systemd-analyze", "verify", unit_file], env=self.env,
                                capture_output=True, text=True)
        self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))

        environment = {}
        with open(os.path.join(examples, "kelbo-dispatcher.env")) as handle:
            for line in handle:
                if line.strip() and not line.startswith("#"):
                    key, _, value = line.rstrip("\n").partition("=")
                    environment[key] = value
        self.assertEqual(sorted(environment), ["FORGEJO_TOKEN", "KELBO_DISPATCHER_ARGS", "KELBO_SECRET"])
        self.run_tool([self.kelbo, "dispatcher", "run", *shlex.split(environment["KELBO_DISPATCHER_ARGS"]),
                       "--help"])

    def test_relay_unit_verifies_and_its_property_list_runs_the_relay(self):
        examples = os.path.join(self.share, "doc", "kelbo", "examples")
        with open(os.path.join(examples, "kelbo-relay.service")) as handle:
            unit = handle.read()
        self.assertIn("ExecStart=/usr/bin/kelbo relay run --state %S/kelbo-relay/relay.db $KELBO_RELAY_ARGS\n", unit)
        unit_file = os.path.join(self.home, "kelbo-relay.service")
        with open(unit_file, "w") as handle:
            handle.write(unit.replace("/usr/bin/kelbo", self.kelbo))
        verify = subprocess.run(["systemd-analyze", "verify", unit_file], env=self.env,
                                capture_output=True, text=True)
        self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))
        with open(os.path.join(examples, "kelbo-relay.env")) as handle:
            keys = [line.partition("=")[0] for line in handle if line.strip() and not line.startswith("#")]
        self.assertEqual(sorted(keys), ["KELBO_RELAY_ARGS", "KELBO_RELAY_TOKEN", "KELBO_WEBHOOK_SECRET"])
        with open(os.path.join(examples, "kelbo-relay.plist"), "rb") as handle:
            plist = plistlib.load(handle)
        self.assertEqual(plist["ProgramArguments"][1:3], ["relay", "run"])
        self.assertEqual(sorted(plist["EnvironmentVariables"]), ["KELBO_RELAY_TOKEN", "KELBO_WEBHOOK_SECRET"])
        self.run_tool([self.kelbo, *plist["ProgramArguments"][1:], "--help"])

    def test_launchd_property_list(self):
        with open(os.path.join(self.share, "doc", "kelbo", "examples", "kelbo-dispatcher.plist"), "rb") as handle:
            plist = plistlib.load(handle)
        self.assertEqual(plist["ProgramArguments"][1:3], ["dispatcher", "run"])
        self.assertEqual(sorted(plist["EnvironmentVariables"]), ["FORGEJO_TOKEN", "KELBO_SECRET"])
        self.run_tool([self.kelbo, *plist["ProgramArguments"][1:], "--help"])


if __name__ == "__main__":
    unittest.main()
