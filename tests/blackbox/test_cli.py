"""The command layer as users see it: help, usage, errors, suggestions and exit statuses."""

import os
import random
import subprocess
import tempfile
import unittest

from harness import KELBO, run_kelbo

ROOT_USAGE = (
    "Usage:\n"
    "  kelbo [command]\n"
    "\n"
    "Available Commands:\n"
    "  agent       Agent session utilities (relay registration, wakeup listener)\n"
    "  ci          Interact with Forgejo Actions CI\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  dispatcher  Non-LLM dispatcher that routes Forgejo events to Claude agent slots\n"
    "  help        Help about any command\n"
    "  relay       Webhook relay: forwards Forgejo's events to registered URLs\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for kelbo\n"
    "\n"
    "Use \"kelbo [command] --help\" for more information about a command.\n"
)
ROOT_HELP = "ZILT kelbo monorepo toolkit\n\n" + ROOT_USAGE

AGENT_HELP = (
    "Agent session utilities (relay registration, wakeup listener)\n"
    "\n"
    "Usage:\n"
    "  kelbo agent [command]\n"
    "\n"
    "Available Commands:\n"
    "  deregister  Deregister a wakeup URL from the relay (one-shot)\n"
    "  done        Signal the dispatcher that this slot has finished its assigned work\n"
    "  register    Register a wakeup URL with the relay (one-shot)\n"
    "  slot-info   Print the slot name and wakeup listener port for the current worktree\n"
    "  wakeup      Start a local wakeup listener, register with the relay, and deregister on exit\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for agent\n"
    "\n"
    "Use \"kelbo agent [command] --help\" for more information about a command.\n"
)

WORKFLOW_RUN_USAGE = (
    "Usage:\n"
    "  kelbo ci workflow run <workflow-file> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                help for run\n"
    "      --host string         Forgejo hostname (default \"forgejo.olvenbrook.internal\")\n"
    "      --input k=v           workflow input key=value (repeatable)\n"
    "      --interval duration   with --watch: time between two looks at the run (default 5s)\n"
    "      --logs-on-failure     with --watch: print the last 100 lines of each failed task's log\n"
    "      --ref string          git ref (branch, tag, or SHA) to run the workflow on (default \"main\")\n"
    "      --repo string         repo in owner/name form (default \"olvenbrook/kelbo\")\n"
    "      --timeout duration    with --watch: give up after this long (default 1h0m0s)\n"
    "      --watch               follow the started run as ci watch does (every 5s, for up to 1h)\n"
)

DISPATCHER_RUN_HELP = (
    "Registers a wildcard listener with the webhook relay for the given repo,\n"
    "then routes incoming events to configured Claude agent slots.\n"
    "\n"
    "On receiving a Forgejo comment containing /claude <intent>, the dispatcher:\n"
    "  1. Finds a free slot whose wakeup listener is reachable.\n"
    "  2. POSTs a dispatch message to that slot's /wakeup endpoint.\n"
    "  3. Posts an acknowledgement comment on the Forgejo issue/PR.\n"
    "\n"
    "On /claude stop, the dispatcher signals the working slot and marks it free.\n"
    "\n"
    "Slots are specified as --slot name=http://127.0.0.1:PORT pairs.\n"
    "\n"
    "Examples:\n"
    "  kelbo dispatcher run \\\n"
    "    --repo olvenbrook/kelbo \\\n"
    "    --slot slot-1=http://127.0.0.1:19999 \\\n"
    "    --slot slot-2=http://127.0.0.1:20000 \\\n"
    "    --forgejo-token $TOKEN\n"
    "\n"
    "Usage:\n"
    "  kelbo dispatcher run [flags]\n"
    "\n"
    "Flags:\n"
    "      --advertise-host string       Host or IP the relay delivers to (default: the LAN address)\n"
    "      --allow-user stringArray      Forgejo login allowed to give /claude commands (repeatable)\n"
    "      --bot-user string             Forgejo login of the dispatcher's own account (asked of Forgejo when unset)\n"
    "      --dedup-window int            Seconds within which an identical delivery without a comment id is ignored (0 turns this off)\n"
    "      --forgejo-token string        Forgejo API token (or set FORGEJO_TOKEN)\n"
    "      --forgejo-url string          Forgejo base URL (default \"https://forgejo.olvenbrook.internal\")\n"
    "  -h, --help                        help for run\n"
    "      --history-days int            Days of history kept in the --state file (default 30)\n"
    "      --log-format string           Log line format: text or json (one JSON object per line) (default \"text\")\n"
    "      --max-busy int                Seconds a slot may stay busy before its work is stopped (0 turns this off)\n"
    "      --port int                    Local port for the dispatcher HTTP server (default 18081)\n"
    "      --relay string                Relay base URL (default \"https://relay.olvenbrook.internal\")\n"
    "      --repo string                 Forgejo repo in owner/name form (default \"olvenbrook/kelbo\")\n"
    "      --require-permission string   Least repository permission for /claude commands: write or admin\n"
    "      --slot stringArray            Slot in name=URL form (repeatable)\n"
    "      --slot-check-interval int     Seconds between checks of each busy slot's listener (0 turns this off) (default 60)\n"
    "      --slot-lost-after int         Seconds of failed checks after which a busy slot is lost and its request queued again (default 600)\n"
    "      --slot-retry-after int        Seconds a slot that failed a call is passed over (0 turns this off) (default 30)\n"
    "      --state string                SQLite file that keeps slots, queue and history across restarts\n"
    "      --status-comment              Keep one comment per request, edited as it moves, and react to commands\n"
    "      --sweep-interval string       Seconds between catch-up reads of the repository's comments (default 300 with --state, else 0; 0 turns this off)\n"
)


def run(*args, **kwargs):
    status, out, err = run_kelbo(*args, **kwargs)
    return status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


class HelpTest(unittest.TestCase):
    def test_root_alone_and_with_help_flags(self):
        for args in [(), ("--help",), ("-h",), ("help",), ("-h=true", "--help=false")]:
            with self.subTest(args=args):
                self.assertEqual(run(*args), (0, ROOT_HELP, ""))

    def test_group_with_no_or_unknown_word_prints_its_help(self):
        for args in [("agent",), ("agent", "bogus"), ("agent", "bogus", "more"), ("help", "agent"),
                     ("agent", "--help"), ("agent", "Wakeup")]:
            with self.subTest(args=args):
                self.assertEqual(run(*args), (0, AGENT_HELP, ""))

    def test_dispatcher_run_help_does_not_start_it(self):
        for args in [("dispatcher", "run", "--help"), ("dispatcher", "run", "--port", "1", "-h"),
                     ("help", "dispatcher", "run")]:
            with self.subTest(args=args):
                self.assertEqual(run(*args, timeout=10), (0, DISPATCHER_RUN_HELP, ""))

    def test_help_unknown_topic(self):
        self.assertEqual(run("help", "bogus"), (0, "", "Unknown help topic [`bogus`]\n" + ROOT_USAGE))
        self.assertEqual(run("help", "bogus", "x y"),
                         (0, "", "Unknown help topic [`bogus` `x y`]\n" + ROOT_USAGE))

    def test_every_command_has_help(self):
        paths = [["agent", name] for name in ("wakeup", "register", "deregister", "slot-info", "done")]
        paths += [["ci"], ["ci", "logs"], ["ci", "workflow"], ["ci", "workflow", "list"],
                  ["ci", "workflow", "run"], ["dispatcher"], ["dispatcher", "run"],
                  ["dispatcher", "broadcast"], ["relay"], ["relay", "run"], ["completion"],
                  ["completion", "bash"], ["help"]]
        for path in paths:
            with self.subTest(path=path):
                status, out, err = run(*path, "--help")
                self.assertEqual((status, err), (0, ""))
                self.assertIn("\nUsage:\n", out)
                self.assertIn("  -h, --help ", out)
                self.assertIn("help for " + path[-1], out)


class FailureTest(unittest.TestCase):
    def test_unknown_root_word_with_suggestion(self):
        message = 'unknown command "agnt" for "kelbo"\n\nDid you mean this?\n\tagent\n'
        self.assertEqual(run("agnt"),
                         (1, "", "Error: " + message + "\nRun 'kelbo --help' for usage.\n" + message + "\n"))

    def test_unknown_root_word_without_suggestion(self):
        message = 'unknown command "zzzzzz" for "kelbo"'
        self.assertEqual(run("zzzzzz", "--help"),
                         (1, "", "Error: " + message + "\nRun 'kelbo --help' for usage.\n" + message + "\n"))

    def test_workflow_run_argument_count(self):
        for args, received in [((), 0), (("a.yml", "b.yml"), 2)]:
            with self.subTest(args=args):
                message = "accepts 1 arg(s), received %d" % received
                self.assertEqual(run("ci", "workflow", "run", *args),
                                 (1, "", "Error: " + message + "\n" + WORKFLOW_RUN_USAGE + "\n" + message + "\n"))

    def test_bad_port_fails_before_the_action(self):
        status, out, err = run("dispatcher", "run", "--port", "eighty", "--slot", "a=http://127.0.0.1:1")
        self.assertEqual((status, out), (1, ""))
        lines = err.split("\n")
        self.assertTrue(lines[0].startswith('Error: invalid argument "eighty" for "--port" flag: '), lines[0])
        self.assertEqual(lines[1:3], ["Usage:", "  kelbo dispatcher run [flags]"])
        self.assertEqual(lines[-2], lines[0][len("Error: "):])

    def test_flag_errors(self):
        cases = [
            (("agent", "done", "--bogus"), "unknown flag: --bogus"),
            (("agent", "done", "-x"), "unknown shorthand flag: 'x' in -x"),
            (("agent", "done", "---slot"), "bad flag syntax: ---slot"),
            (("agent", "done", "--slot"), "flag needs an argument: --slot"),
            (("agent", "wakeup", "--all=maybe"), 'invalid argument "maybe" for "--all" flag: '),
            (("agent", "wakeup", "--issue", "1.5"), 'invalid argument "1.5" for "--issue" flag: '),
            (("agent", "wakeup", "--port=99999999999999999999"),
             'invalid argument "99999999999999999999" for "--port" flag: '),
            (("completion", "bash", "extra"), 'unknown command "extra" for "kelbo completion bash"'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual((status, out), (1, ""))
                first, _, rest = err.partition("\n")
                self.assertTrue(first.startswith("Error: " + message), first)
                self.assertTrue(rest.startswith("Usage:\n  kelbo " + " ".join(args[:2]) + " [flags]\n"), rest)
                self.assertTrue(err.endswith("\n\n" + first[len("Error: "):] + "\n"), err)

    def test_action_error_is_printed_twice(self):
        with tempfile.TemporaryDirectory() as directory:
            directory = os.path.realpath(directory)
            message = "not inside a kelbo-slot-N worktree (current path: %s)" % directory
            usage = ("Usage:\n  kelbo agent slot-info [flags]\n\nFlags:\n"
                     "  -h, --help   help for slot-info\n")
            self.assertEqual(run("agent", "slot-info", cwd=directory, env={"PWD": directory}),
                             (1, "", "Error: " + message + "\n" + usage + "\n" + message + "\n"))

    def test_no_argument_bytes_crash_the_program(self):
        rng = random.Random(20261217)
        alphabet = [b"-", b"--", b"=", b"agent", b"ci", b"workflow", b"run", b"help", b"-h",
                    b"--port", b"0x", b"\xff", b"\xc3", b"", b" ", b"\t", b"\xe2\x80\xa8",
                    b"slot-info", b"completion", b"__complete", b"bash"]
        for _ in range(60):
            args = [b"".join(rng.choice(alphabet) for _ in range(rng.randint(0, 3)))
                    for _ in range(rng.randint(0, 5))]
            # Stay away from the commands that would reach the network or listen.
            args = [arg for arg in args if arg not in (b"run", b"wakeup")]
            with self.subTest(args=args):
                done = subprocess.run([KELBO, *args], capture_output=True, timeout=30,
                                      cwd=tempfile.gettempdir())
                self.assertIn(done.returncode, (0, 1), done.stderr)


if __name__ == "__main__":
    unittest.main()
