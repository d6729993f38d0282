"""Completion scripts loaded into real shells complete commands and flags by calling kelbo back."""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

from harness import KELBO, run_kelbo

# Each case: the words typed before TAB, and the word that TAB must produce.
CASES = [
    (["ag"], "agent"),
    (["ci", "workflow", "r"], "run"),
    (["ci", "logs", "--br"], "--branch"),
]

ZSH_DRIVER = textwrap.dedent(r"""
    zmodload zsh/zpty
    out=$1; shift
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
    zpty -w z 'autoload -U compinit; compinit -u -D; source <(kelbo completion zsh)'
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


class CompletionTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kelbo-completion-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        bin_dir = os.path.join(self.home, "bin")
        os.mkdir(bin_dir)
        os.symlink(os.path.abspath(KELBO), os.path.join(bin_dir, "kelbo"))
        self.env = dict(os.environ, HOME=self.home, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"))

    def shell(self, argv, timeout=60):
        done = subprocess.run(argv, env=self.env, cwd=self.home, capture_output=True,
                              timeout=timeout, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_bash(self):
        for words, expected in CASES:
            with self.subTest(words=words):
                script = textwrap.dedent("""
                    source <(kelbo completion bash)
                    COMP_WORDS=(kelbo "$@"); COMP_CWORD=$#; COMP_TYPE=9
                    __kelbo_complete
                    printf '%s\\n' "${COMPREPLY[@]}"
                """)
                out = self.shell(["bash", "--norc", "--noprofile", "-c", script, "bash", *words])
                self.assertEqual(out, expected + "\n")

    def test_bash_lists_descriptions_only_when_listing(self):
        script = textwrap.dedent("""
            source <(kelbo completion bash%s)
            COMP_WORDS=(kelbo c); COMP_CWORD=1; COMP_TYPE=63
            __kelbo_complete
            printf '%%s\\n' "${COMPREPLY[@]}"
        """)
        out = self.shell(["bash", "--norc", "--noprofile", "-c", script % ""])
        self.assertEqual(out, "ci  (Interact with Forgejo Actions CI)\n"
                              "completion  (Generate the autocompletion script for the specified shell)\n")
        out = self.shell(["bash", "--norc", "--noprofile", "-c", script % " --no-descriptions"])
        self.assertEqual(out, "ci\ncompletion\n")

    def test_zsh(self):
        driver = os.path.join(self.home, "driver.zsh")
        with open(driver, "w") as handle:
            handle.write(ZSH_DRIVER)
        out_file = os.path.join(self.home, "buffers")
        lines = ["kelbo " + " ".join(words) for words, _ in CASES]
        self.shell(["zsh", "-f", driver, out_file, *lines], timeout=90)
        with open(out_file) as handle:
            buffers = handle.read().splitlines()
        expected = ["kelbo " + " ".join(words[:-1] + [word]) + " " for words, word in CASES]
        self.assertEqual(buffers, expected)

    def test_fish(self):
        for words, expected in CASES:
            with self.subTest(words=words):
                line = "kelbo " + " ".join(words)
                out = self.shell(["fish", "--no-config", "-c",
                                  "kelbo completion fish | source; complete -C $argv[1]", line])
                self.assertEqual([entry.split("\t")[0] for entry in out.splitlines()], [expected])

    def test_fish_descriptions(self):
        out = self.shell(["fish", "--no-config", "-c",
                          "kelbo completion fish | source; complete -C 'kelbo ci workflow '"])
        self.assertEqual(out, "list\tList all workflows in the repo\n"
                              "run\tDispatch a workflow_dispatch event\n")
        out = self.shell(["fish", "--no-config", "-c",
                          "kelbo completion fish --no-descriptions | source; "
                          "complete -C 'kelbo ci workflow '"])
        self.assertEqual(out, "list\nrun\n")

    def test_powershell_script_shape(self):
        status, out, err = run_kelbo("completion", "powershell")
        self.assertEqual((status, err), (0, b""))
        script = out.decode()
        self.assertIn("Register-ArgumentCompleter -CommandName 'kelbo' -Native -ScriptBlock {", script)
        self.assertIn("param($WordToComplete, $CommandAst, $CursorPosition)", script)
        self.assertIn("__complete @words $current", script)
        self.assertIn("[System.Management.Automation.CompletionResult]::new(", script)
        self.assertEqual(script.count("{"), script.count("}"))
        _, out, _ = run_kelbo("completion", "powershell", "--no-descriptions")
        self.assertIn("__completeNoDesc @words $current", out.decode())

    def test_request_command_is_hidden(self):
        status, out, _ = run_kelbo("__complete", "")
        self.assertEqual(status, 0)
        self.assertNotIn(b"__complete", out)
        _, help_text, _ = run_kelbo("--help")
        self.assertNotIn(b"__complete", help_text)
        status, _, err = run_kelbo("agent", "__complete")
        self.assertEqual(status, 0)
        status, _, err = run_kelbo("help", "__complete")
        self.assertTrue(err.startswith(b"Unknown help topic [`__complete`]\n"))


if __name__ == "__main__":
    unittest.main()
