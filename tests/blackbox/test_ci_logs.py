"""`kelbo ci logs` against a stand-in Forgejo over HTTPS, a stand-in kubectl and the real zstd.

The sandbox (stand-in kubectl and pod files) lives here and is shared with the other ci tests.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest

import harness
from standins.actions import (REPO, StandInActions, json_reply, make_loopback_certificates,  # noqa: F401
                              run_record, task_record, text_reply)

TOKEN = "s3cret-token-0123"
LOG_ROOT = "/data/gitea/actions_log"


KUBECTL_STAND_IN = """#!{python}
import json, os, sys
with open({calls!r}, "a") as calls:
    calls.write(json.dumps(sys.argv[1:]) + "\\n")
path = sys.argv[-1]
stored = os.path.join({pod!r}, os.path.normpath(path).lstrip("/"))
if os.path.isfile(stored):
    with open(stored, "rb") as data:
        sys.stdout.buffer.write(data.read())
    sys.exit(0)
sys.stderr.write("cat: " + path + ": No such file or directory\\ncommand terminated with exit code 1\\n")
sys.exit(1)
"""


class Sandbox:
    """A home without tea configuration, a stand-in kubectl first on PATH and a fake pod file system."""

    def __init__(self, directory):
        self.home = os.path.join(directory, "home")
        self.bin = os.path.join(directory, "bin")
        self.pod = os.path.join(directory, "pod")
        self.calls = os.path.join(directory, "kubectl-calls")
        for folder in (self.home, self.bin, self.pod):
            os.makedirs(folder)
        kubectl = os.path.join(self.bin, "kubectl")
        with open(kubectl, "w") as script:
            script.write(KUBECTL_STAND_IN.format(python=sys.executable, calls=self.calls, pod=self.pod))
        os.chmod(kubectl, 0o755)

    def put_file(self, pod_path, data):
        stored = os.path.join(self.pod, pod_path.lstrip("/"))
        os.makedirs(os.path.dirname(stored), exist_ok=True)
        with open(stored, "wb") as out:
            out.write(data)

    def put_log(self, task_id, text, repo=REPO):
        compressed = subprocess.run(["zstd", "-q", "-c"], input=text, capture_output=True, check=True).stdout
        self.put_file(f"{LOG_ROOT}/{repo}/{task_id % 256:02x}/{task_id}.log.zst", compressed)

    def kubectl_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as calls:
            return [json.loads(line) for line in calls]

    def env(self, ca_file, token=TOKEN):
        env = {"HOME": self.home, "PATH": self.bin + os.pathsep + os.environ.get("PATH", ""),
               "SSL_CERT_FILE": ca_file}
        if token is not None:
            env["FORGEJO_TOKEN"] = token
        return env


class CiTestCase(unittest.TestCase):
    """A fresh stand-in Forgejo and sandbox per test; certificates made once per class."""

    @classmethod
    def setUpClass(cls):
        cls.cert_dir = tempfile.mkdtemp(prefix="kelbo-ci-certs-")
        cls.ca_file, cls.cert_file, cls.key_file = make_loopback_certificates(cls.cert_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.cert_dir, ignore_errors=True)

    def setUp(self):
        directory = tempfile.mkdtemp(prefix="kelbo-ci-")
        self.addCleanup(shutil.rmtree, directory, True)
        self.sandbox = Sandbox(directory)
        self.forgejo = StandInActions(self.cert_file, self.key_file)
        self.forgejo.__enter__()
        self.addCleanup(self.forgejo.__exit__, None, None, None)

    def kelbo(self, *args, token=TOKEN, path=None):
        env = self.sandbox.env(self.ca_file, token)
        if path is not None:
            env["PATH"] = path
        code, out, err = harness.run_kelbo(*args, "--host", self.forgejo.host, "--repo", REPO, env=env)
        self.assertNotIn(TOKEN.encode(), out + err)
        return code, out.decode(), err.decode()

    def assertFailsWith(self, result, message):
        code, _, err = result
        self.assertEqual(code, 1, err)
        self.assertIn("Error: " + message + "\n", err)


RUNS_HEADER = "INDEX  STATUS       REF            EVENT      TITLE\n" + "-" * 90 + "\n"
RUNS_HINT = "\nUse --run <INDEX> to list tasks, or --run <INDEX> --logs to print logs.\n"
TASKS_HEADER = "TASK_ID  STATUS       NAME\n" + "-" * 60 + "\n"


def tasks_hint(run):
    return f"\nUse --run {run} --logs to print all logs, or --task <TASK_ID> --logs for one task.\n"


class ListRuns(CiTestCase):
    def test_lists_the_runs_of_main_by_default_with_cut_columns(self):
        self.forgejo.runs = [
            run_record(31, 12, "refs/heads/main", "main", "Publish packages", "running", event="workflow_dispatch"),
            # The 40th byte of the title falls inside a character.
            run_record(30, 11, "refs/heads/main", "main", "A" * 38 + "\u00e9\u00e9", "failure"),
            run_record(29, 10, "refs/heads/other", "other", "not main"),
            run_record(28, 9, "refs/heads/main", "main", "t" * 40, "success"),
        ]
        for args in ([], ["--task", "1326"]):
            with self.subTest(args=args):
                code, out, err = self.kelbo("ci", "logs", *args)
                self.assertEqual(code, 0, err)
                self.assertEqual(out, RUNS_HEADER
                                 + "12     running      main           workflow_dispatch Publish packages\n"
                                 + "11     failure      main           push       " + "A" * 38 + "\u2026\n"
                                 + "9      success      main           push       " + "t" * 40 + "\n"
                                 + RUNS_HINT)
        paths = [request.path for request in self.forgejo.api_requests()]
        self.assertEqual(paths, [f"/api/v1/repos/{REPO}/actions/runs?ref=refs%2Fheads%2Fmain&limit=20&page=1"] * 2)
        request = self.forgejo.api_requests()[0]
        self.assertEqual(request.headers.get("Authorization"), "token " + TOKEN)
        self.assertEqual(request.headers.get("Accept"), "application/json")

    def test_a_ref_of_14_bytes_is_shown_whole_and_a_longer_one_cut(self):
        # The 14th byte of the second falls inside a character.
        for branch, shown in (("r" * 14, "r" * 14 + " "), ("release/v1.2\u00e9x", "release/v1.2\u2026  ")):
            with self.subTest(branch=branch):
                self.forgejo.runs = [run_record(40, 20, "refs/heads/" + branch, branch, "x")]
                code, out, err = self.kelbo("ci", "logs", "--branch", branch)
                self.assertEqual((code, out), (0, RUNS_HEADER + "20     success      " + shown + "push       x\n"
                                               + RUNS_HINT), err)

    def test_branch_with_slash_and_blank_is_query_escaped(self):
        self.forgejo.runs = [run_record(5, 3, "refs/heads/feat/a b", "feat/a b", "x")]
        code, out, _ = self.kelbo("ci", "logs", "--branch", "feat/a b")
        self.assertEqual(code, 0)
        self.assertIn("3      success      feat/a b       push       x\n", out)
        self.assertEqual(self.forgejo.api_requests()[0].path,
                         f"/api/v1/repos/{REPO}/actions/runs?ref=refs%2Fheads%2Ffeat%2Fa+b&limit=20&page=1")

    def test_pull_request_runs_follow_the_branch_runs_once_each(self):
        self.forgejo.runs = [
            run_record(44, 20, "refs/pull/42/head", "#42", "pr run", event="pull_request"),
            run_record(43, 19, "refs/pull/420/head", "#420", "other pr", event="pull_request"),
            run_record(42, 18, "refs/heads/feat/foo", "feat/foo", "push run"),
            run_record(41, 17, "refs/pull/42/head", "#42", "older pr run", event="pull_request"),
        ]
        self.forgejo.pulls[42] = "feat/foo"
        code, out, err = self.kelbo("ci", "logs", "--pr", "42", "--branch", "feat/foo")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "PR #42 \u2192 branch: feat/foo\n\n" + RUNS_HEADER
                         + "18     success      feat/foo       push       push run\n"
                         + "20     success      #42            pull_request pr run\n"
                         + "17     success      #42            pull_request older pr run\n" + RUNS_HINT)
        paths = [request.path for request in self.forgejo.api_requests()]
        self.assertEqual(paths, [f"/api/v1/repos/{REPO}/actions/runs?ref=refs%2Fheads%2Ffeat%2Ffoo&limit=20&page=1",
                                 f"/api/v1/repos/{REPO}/actions/runs?limit=50&page=1"])

    def test_pull_request_branch_is_looked_up_when_not_given(self):
        self.forgejo.pulls[7] = "fix/x"
        self.forgejo.runs = [run_record(1, 1, "refs/heads/fix/x", "fix/x", "t")]
        code, out, _ = self.kelbo("ci", "logs", "--pr", "7")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("PR #7 \u2192 branch: fix/x\n\n" + RUNS_HEADER), out)
        self.assertEqual(self.forgejo.api_requests()[0].path, f"/api/v1/repos/{REPO}/pulls/7")

    def test_non_positive_pr_counts_as_none(self):
        code, out, _ = self.kelbo("ci", "logs", "--pr", "-3")
        self.assertEqual((code, out), (0, "no runs found\n"))
        self.assertEqual([r.path for r in self.forgejo.api_requests()],
                         [f"/api/v1/repos/{REPO}/actions/runs?ref=refs%2Fheads%2Fmain&limit=20&page=1"])

    def test_failures_name_the_step(self):
        runs = f"/api/v1/repos/{REPO}/actions/runs?ref=refs%2Fheads%2Fmain&limit=20&page=1"
        self.forgejo.overrides[runs] = text_reply(500, "Internal Server Error\n")
        self.assertFailsWith(self.kelbo("ci", "logs"), "fetching runs: HTTP 500: Internal Server Error\n")
        self.forgejo.overrides[runs] = json_reply(200, {"workflow_runs": [{"id": "31"}]})
        code, _, err = self.kelbo("ci", "logs")
        self.assertEqual(code, 1)
        self.assertIn("Error: fetching runs: ", err)
        self.assertFailsWith(self.kelbo("ci", "logs", "--pr", "5", "--run", "862"),
                             'fetching PR: HTTP 404: {"message":"The target couldn\'t be found.",'
                             '"url":"https://forgejo.test/api/swagger","errors":[]}')

    def test_token_follows_redirects_only_to_the_same_origin(self):
        runs = f"/api/v1/repos/{REPO}/actions/runs?ref=refs%2Fheads%2Fmain&limit=20&page=1"
        empty = json_reply(200, {"workflow_runs": [], "total_count": 0})
        self.forgejo.overrides["/landed"] = empty
        with harness.StandInServer(lambda request: empty) as plain, \
                StandInActions(self.cert_file, self.key_file) as other_port:
            other_port.overrides["/landed"] = empty
            cases = [
                ("same origin", self.forgejo, "https://" + self.forgejo.host, "token " + TOKEN),
                ("plain http", plain, plain.url, None),
                ("another port", other_port, "https://" + other_port.host, None),
            ]
            for name, target, base, authorization in cases:
                with self.subTest(name):
                    self.forgejo.overrides[runs] = (302, {"Location": base + "/landed"}, b"")
                    self.assertEqual(self.kelbo("ci", "logs")[:2], (0, "no runs found\n"))
                    landed = target.recorded()[-1]
                    self.assertEqual(landed.path, "/landed")
                    self.assertEqual(landed.headers.get("Authorization"), authorization)
                    self.assertEqual(self.forgejo.api_requests()[-1].headers.get("Authorization"),
                                     "token " + TOKEN)

    def test_missing_token_stops_before_any_request(self):
        for args in (["ci", "logs"], ["ci", "logs", "--task", "5", "--logs"]):
            with self.subTest(args=args):
                self.assertFailsWith(self.kelbo(*args, token=None), "no token found; set FORGEJO_TOKEN or configure tea")
        self.assertEqual(self.forgejo.recorded(), [])
        self.assertEqual(self.sandbox.kubectl_calls(), [])


class ListTasks(CiTestCase):
    def setUp(self):
        super().setUp()
        self.forgejo.runs = [run_record(90, 862, "refs/heads/main", "main", "Fix flaky test", "failure")]
        # Newest first over two full pages: a re-run added task 1400 to the old run 862.
        tasks = [task_record(1400, 862, "lint", "success")]
        tasks += [task_record(1399 - i, 870, f"other {i}") for i in range(49)]
        tasks += [task_record(1330, 862, "build (\u00e9)", "failure")]
        tasks += [task_record(1326, 862, "test", "cancelled")]
        tasks += [task_record(1300 - i, 800, "old") for i in range(48)]
        tasks += [task_record(1200, 700, "older")]
        self.forgejo.tasks = tasks

    def test_lists_tasks_with_the_run_line_and_hint(self):
        code, out, err = self.kelbo("ci", "logs", "--run", "862")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "Run 862: failure [main] Fix flaky test\n\n" + TASKS_HEADER
                         + "1400     success      lint\n"
                         + "1330     failure      build (\u00e9)\n"
                         + "1326     cancelled    test\n" + tasks_hint(862))
        paths = [request.path for request in self.forgejo.api_requests()]
        # The run first, then its jobs, which a server before 16 does not list (404).
        self.assertEqual(paths, [f"/api/v1/repos/{REPO}/actions/runs?run_number=862&limit=1&page=1",
                                 f"/api/v1/repos/{REPO}/actions/runs/90/jobs",
                                 f"/api/v1/repos/{REPO}/actions/tasks?limit=50&page=1",
                                 f"/api/v1/repos/{REPO}/actions/tasks?limit=50&page=2",
                                 f"/api/v1/repos/{REPO}/actions/tasks?limit=50&page=3"])

    def test_run_line_is_left_out_when_the_run_cannot_be_found(self):
        runs = f"/api/v1/repos/{REPO}/actions/runs?run_number=862&limit=1&page=1"
        for reply in (text_reply(500, "oops"),
                      json_reply(200, {"workflow_runs": [run_record(91, 900, "refs/heads/main", "main", "x")]})):
            with self.subTest(reply=reply[2]):
                self.forgejo.overrides[runs] = reply
                code, out, _ = self.kelbo("ci", "logs", "--run", "862")
                self.assertEqual(code, 0)
                self.assertTrue(out.startswith(TASKS_HEADER), out)
                self.assertTrue(out.endswith(tasks_hint(862)), out)

    def test_unknown_run_has_no_tasks(self):
        code, out, _ = self.kelbo("ci", "logs", "--run", "999")
        self.assertEqual((code, out), (0, "no tasks found for run 999\n"))

    def test_pull_request_is_still_looked_up(self):
        self.assertFailsWith(self.kelbo("ci", "logs", "--pr", "42", "--run", "862"),
                             'fetching PR: HTTP 404: {"message":"The target couldn\'t be found.",'
                             '"url":"https://forgejo.test/api/swagger","errors":[]}')

    def test_task_listing_failure(self):
        self.forgejo.overrides[f"/api/v1/repos/{REPO}/actions/tasks?limit=50&page=2"] = text_reply(502, "bad gateway")
        self.assertFailsWith(self.kelbo("ci", "logs", "--run", "862"), "fetching tasks: HTTP 502: bad gateway")


def kubectl_argv(task_id, prefix=LOG_ROOT, repo=REPO):
    return ["exec", "-n", "dev", "deployment/forgejo", "-c", "forgejo", "--", "cat",
            f"{prefix}/{repo}/{task_id % 256:02x}/{task_id}.log.zst"]


class TaskLogs(CiTestCase):
    def test_single_task_log_is_printed_exactly_without_asking_the_server(self):
        log = "step 1 \u2713\nno newline at the end".encode()
        self.sandbox.put_log(1326, log)
        code, out, err = self.kelbo("ci", "logs", "--run", "862", "--task", "1326", "--logs")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.encode(), log)
        self.assertEqual(self.forgejo.recorded(), [])
        self.assertEqual(self.sandbox.kubectl_calls(), [kubectl_argv(1326)])

    def test_pod_location_flags_reach_kubectl(self):
        self.sandbox.put_file("/logs/o/r/05/5.log.zst", subprocess.run(
            ["zstd", "-q", "-c"], input=b"five", capture_output=True, check=True).stdout)
        code, out, err = self.kelbo("ci", "logs", "--task", "5", "--logs", "--namespace", "ns",
                                    "--deployment", "dep", "--container", "box", "--log-prefix", "/logs/")
        self.assertEqual((code, out), (0, "five"), err)
        self.assertEqual(self.sandbox.kubectl_calls(),
                         [["exec", "-n", "ns", "deployment/dep", "-c", "box", "--", "cat", "/logs//o/r/05/5.log.zst"]])

    def test_negative_task_id_keeps_its_sign_in_the_path(self):
        self.assertFailsWith(self.kelbo("ci", "logs", "--task", "-5", "--logs"),
                             f"kubectl exec cat {LOG_ROOT}/{REPO}/-5/-5.log.zst: exit status 1")

    def test_kubectl_failure_shows_its_own_words_and_the_path(self):
        code, out, err = self.kelbo("ci", "logs", "--task", "77", "--logs")
        self.assertEqual((code, out), (1, ""))
        path = f"{LOG_ROOT}/{REPO}/4d/77.log.zst"
        self.assertIn(f"cat: {path}: No such file or directory\n", err)
        self.assertIn(f"Error: kubectl exec cat {path}: exit status 1\n", err)

    def test_missing_kubectl_names_the_path(self):
        only_zstd = os.path.join(self.sandbox.home, "only-zstd")
        os.makedirs(only_zstd)
        os.symlink(shutil.which("zstd"), os.path.join(only_zstd, "zstd"))
        code, _, err = self.kelbo("ci", "logs", "--task", "1326", "--logs", path=only_zstd)
        self.assertEqual(code, 1)
        self.assertIn(f"Error: kubectl exec cat {LOG_ROOT}/{REPO}/2e/1326.log.zst: ", err)
        self.assertIn("kubectl", err.split(".log.zst: ", 1)[1])

    def test_missing_zstd_is_named_although_kubectl_then_fails_too(self):
        # kubectl finds its output closed and exits 1: the step that failed is zstd's.
        self.sandbox.put_log(1326, b"x" * 1_000_000)
        code, out, err = self.kelbo("ci", "logs", "--task", "1326", "--logs", path=self.sandbox.bin)
        self.assertEqual((code, out), (1, ""))
        self.assertIn('Error: zstd decompress: cannot run "zstd": executable not found in PATH\n', err)

    def test_data_that_is_not_zstd_fails_with_zstds_own_words(self):
        self.sandbox.put_file(f"{LOG_ROOT}/{REPO}/2e/1326.log.zst", b"plain text, not compressed")
        code, out, err = self.kelbo("ci", "logs", "--task", "1326", "--logs")
        self.assertEqual((code, out), (1, ""))
        self.assertRegex(err, r"Error: zstd decompress: exit status 1: zstd: .*unsupported format\n")

    def stand_in(self, name, script):
        """A program of that name, first on PATH before the sandbox's kubectl; returns the PATH."""
        folder = os.path.join(self.sandbox.home, "first-" + name)
        os.makedirs(folder)
        with open(os.path.join(folder, name), "w") as program:
            program.write(f"#!{sys.executable}\n" + textwrap.dedent(script))
        os.chmod(os.path.join(folder, name), 0o755)
        return folder + os.pathsep + self.sandbox.env(self.ca_file)["PATH"]

    def test_failing_zstd_is_quoted_after_what_it_wrote(self):
        self.sandbox.put_log(1326, b"anything")
        path = self.stand_in("zstd", """\
            import sys
            sys.stdin.buffer.read()
            sys.stdout.write("first lines\\n")
            sys.stdout.flush()
            sys.stderr.write("zstd: /*stdin*\\\\: checksum mismatch\\n")
            sys.exit(1)
            """)
        code, out, err = self.kelbo("ci", "logs", "--task", "1326", "--logs", path=path)
        self.assertEqual((code, out), (1, "first lines\n"))
        self.assertIn("Error: zstd decompress: exit status 1: zstd: /*stdin*\\: checksum mismatch\n",
                      err)

    def test_silent_kubectl_is_killed_after_what_it_wrote(self):
        frame = subprocess.run(["zstd", "-q", "-c"], input=b"first part\n", capture_output=True,
                               check=True).stdout
        path = self.stand_in("kubectl", f"""\
            import sys, time
            sys.stdout.buffer.write({frame!r})
            sys.stdout.flush()
            time.sleep(60)
            """)
        env = {**self.sandbox.env(self.ca_file), "PATH": path, "KELBO_KUBECTL_SILENCE_TIMEOUT": "1"}
        started = time.monotonic()
        code, out, err = harness.run_kelbo("ci", "logs", "--host", self.forgejo.host, "--repo", REPO,
                                           "--task", "1326", "--logs", env=env)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual((code, out), (1, b"first part\n"), err)
        self.assertIn(f"Error: kubectl exec cat {LOG_ROOT}/{REPO}/2e/1326.log.zst: "
                      "kubectl wrote nothing for 1s, killed\n".encode(), err)

    def test_large_log_passes_through_whole(self):
        line = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
        log = b"".join(b"%08d " % i + line for i in range(400_000))  # about 30 MB
        self.sandbox.put_log(9, log)
        env = self.sandbox.env(self.ca_file)
        code, out, err = harness.run_kelbo("ci", "logs", "--host", self.forgejo.host, "--repo", REPO,
                                           "--task", "9", "--logs", env=env, timeout=120)
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out == log, f"{len(out)} bytes instead of {len(log)}")


class RunLogs(CiTestCase):
    def setUp(self):
        super().setUp()
        self.forgejo.tasks = [task_record(12, 862, "lint"), task_record(11, 862, "build", "failure"),
                              task_record(10, 862, "test")]

    def test_prints_every_log_in_order(self):
        for task_id, text in ((12, b"lint ok"), (11, b"build broke\n"), (10, b"tests ok")):
            self.sandbox.put_log(task_id, text)
        code, out, err = self.kelbo("ci", "logs", "--run", "862", "--logs")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "=== Task 12: lint [success] ===\nlint ok\n"
                              "=== Task 11: build [failure] ===\nbuild broke\n\n"
                              "=== Task 10: test [success] ===\ntests ok\n")
        self.assertEqual(self.sandbox.kubectl_calls(), [kubectl_argv(12), kubectl_argv(11), kubectl_argv(10)])

    def test_a_missing_log_is_reported_and_the_rest_still_printed(self):
        self.sandbox.put_log(12, b"lint ok")
        self.sandbox.put_log(10, b"tests ok")
        code, out, err = self.kelbo("ci", "logs", "--run", "862", "--logs")
        self.assertEqual(out, "=== Task 12: lint [success] ===\nlint ok\n"
                              "=== Task 11: build [failure] ===\n"
                              "=== Task 10: test [success] ===\ntests ok\n")
        path = f"{LOG_ROOT}/{REPO}/0b/11.log.zst"
        self.assertIn(f"cat: {path}: No such file or directory\n", err)
        self.assertIn(f"  error fetching logs: kubectl exec cat {path}: exit status 1\n", err)
        self.assertEqual(err.count("error fetching logs"), 1)
        self.assertEqual(code, 1)
        self.assertIn("Error: fetching logs: 1 of 3 task logs failed\n", err)


def peak_resident_kib(pid):
    """The process's own peak resident memory so far (VmHWM), 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    except (OSError, StopIteration):
        return 0


class StreamingLogs(CiTestCase):
    """A stand-in kubectl (a shell script, small itself) that writes a log as concatenated zstd frames."""

    CHUNK = b"".join(b"%08d step output, nothing to see here\n" % i for i in range(25_000))

    def stream_kubectl(self, copies, tail="", status=0):
        frame = subprocess.run(["zstd", "-q", "-c"], input=self.CHUNK, capture_output=True, check=True).stdout
        stored = os.path.join(self.sandbox.home, "log.zst")
        with open(stored, "wb") as out:
            out.write(frame * copies + tail.encode())
        kubectl = os.path.join(self.sandbox.bin, "kubectl")
        with open(kubectl, "w") as script:
            script.write(f"#!/bin/sh\ncat '{stored}'\nexit {status}\n")

    def test_a_log_far_larger_than_memory_allows_streams_through(self):
        copies = 200 * 1024 * 1024 // len(self.CHUNK) + 1  # a little over 200 MiB of text
        self.stream_kubectl(copies)
        env = dict(os.environ, **self.sandbox.env(self.ca_file))
        kelbo = subprocess.Popen([harness.KELBO, "ci", "logs", "--host", self.forgejo.host, "--repo", REPO,
                                  "--task", "9", "--logs"], env=env, stdout=subprocess.PIPE)
        digest, size, peak_kib = hashlib.sha256(), 0, 0
        with kelbo.stdout:
            while piece := kelbo.stdout.read(1 << 20):
                digest.update(piece)
                size += len(piece)
                peak_kib = max(peak_kib, peak_resident_kib(kelbo.pid))
        self.assertEqual(kelbo.wait(60), 0)
        expected = hashlib.sha256()
        for _ in range(copies):
            expected.update(self.CHUNK)
        self.assertEqual(size, copies * len(self.CHUNK))
        self.assertEqual(digest.hexdigest(), expected.hexdigest())
        self.assertGreater(peak_kib, 0)
        # Far below the 200 MiB the log would take if it were held, with room for what a
        # sanitizer build keeps for itself (the 16 MiB goal is bench/ci_logs' to measure).
        self.assertLess(peak_kib, 48 * 1024)

    def test_failures_part_way_come_after_what_was_printed(self):
        path = f"{LOG_ROOT}/{REPO}/09/9.log.zst"
        for tail, status, message in (("", 1, f"kubectl exec cat {path}: exit status 1"),
                                      ("not zstd at all", 0, "zstd decompress: exit status 1: "
                                                             "zstd: /*stdin*\\: unsupported format")):
            with self.subTest(message=message):
                self.stream_kubectl(3, tail, status)
                code, out, err = self.kelbo("ci", "logs", "--task", "9", "--logs")
                self.assertEqual(code, 1)
                self.assertTrue(out.encode() == self.CHUNK * 3, f"{len(out)} bytes")
                self.assertIn(f"Error: {message}\n", err)


if __name__ == "__main__":
    unittest.main()
