"""`kelbo ci watch` and `ci workflow run --watch` against the HTTPS stand-in Forgejo whose runs and
tasks change while kelbo polls, the stand-in kubectl and the real zstd."""

import json
import os
import pty
import re
import subprocess
import unittest

import harness
from test_ci_logs import REPO, TOKEN, CiTestCase, run_record, task_record, text_reply

FAST = ["--interval", "50ms"]
TASK_LINE = re.compile(r"^\d\d:\d\d:\d\d task (\d+) (.*): (\w+)$")
PAGE = f"https://forgejo.test/{REPO}/actions/runs/"


def task_changes(out):
    """The task lines of the output as (task id, name, status), without their times."""
    return [TASK_LINE.match(line).groups() for line in out.splitlines() if TASK_LINE.match(line)]


class Watch(CiTestCase):
    def start_run(self, final="success"):
        """Run 12 with tasks build and test: waiting, running, then finished with `final`."""
        f = self.forgejo
        f.runs = [run_record(90, 12, "refs/heads/main", "main", "t", "waiting")]
        f.tasks = [task_record(101, 12, "test", "waiting"), task_record(100, 12, "build", "waiting")]
        f.play([(0.3, f.set_status(run_number=12, status="running")),
                (0.3, f.set_status(task_id=100, status="running")),
                (0.6, f.set_status(task_id=100, status="success")),
                (0.6, f.set_status(task_id=101, status="running")),
                (0.9, f.set_status(task_id=101, status=final)),
                (1.0, f.set_status(run_number=12, status=final))])

    def test_follows_a_run_to_success(self):
        self.start_run()
        code, out, err = self.kelbo("ci", "watch", "--run", "12", *FAST)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(task_changes(out), [
            ("100", "build", "waiting"), ("101", "test", "waiting"),
            ("100", "build", "running"),
            ("100", "build", "success"), ("101", "test", "running"),
            ("101", "test", "success")])
        self.assertTrue(out.endswith(f"run #12: success {PAGE}12\n"), out)

    def test_failure_exits_1_with_the_end_of_the_failed_logs(self):
        self.start_run("failure")
        self.sandbox.put_log(101, b"".join(b"line %d\n" % i for i in range(150)))
        code, out, err = self.kelbo("ci", "watch", "--run", "12", "--logs-on-failure", *FAST)
        self.assertEqual(code, 1)
        self.assertIn("Error: run #12 finished with failure\n", err)
        last_lines = "".join(f"line {i}\n" for i in range(50, 150))
        self.assertTrue(out.endswith(f"run #12: failure {PAGE}12\n"
                                     f"=== Task 101: test [failure] ===\n{last_lines}\n"), out)

    def test_waits_for_a_run_that_appears_late(self):
        f = self.forgejo

        def push():
            f.runs.insert(0, run_record(91, 13, "refs/heads/feat/x", "feat/x", "fresh", "success"))
            f.tasks.insert(0, task_record(102, 13, "build", "success"))

        f.runs = [run_record(80, 3, "refs/heads/main", "main", "other branch", "running")]
        f.play([(0.4, push)])
        code, out, err = self.kelbo("ci", "watch", "--branch", "feat/x", *FAST)
        self.assertEqual(code, 0, err)
        self.assertEqual(task_changes(out), [("102", "build", "success")])
        self.assertTrue(out.endswith(f"run #13: success {PAGE}13\n"), out)

    def test_times_out(self):
        self.forgejo.runs = [run_record(90, 12, "refs/heads/main", "main", "t", "running")]
        for args, message in ((["--run", "5"], "waiting for run #5"),
                              (["--run", "12"], "waiting for run #12 to finish"),
                              (["--pr", "7"], "waiting for a run of PR #7")):
            with self.subTest(args=args):
                self.forgejo.pulls[7] = "fix/x"
                self.assertFailsWith(self.kelbo("ci", "watch", *args, *FAST, "--timeout", "300ms"),
                                     f"timed out after 300ms {message}")

    def test_needs_a_run_to_follow(self):
        self.assertFailsWith(self.kelbo("ci", "watch"), "one of --run, --branch or --pr is needed")
        self.assertEqual(self.forgejo.recorded(), [])

    def test_server_errors_end_the_watch(self):
        self.forgejo.overrides[f"/api/v1/repos/{REPO}/actions/runs?run_number=12&limit=1&page=1"] = text_reply(500, "oops")
        self.assertFailsWith(self.kelbo("ci", "watch", "--run", "12"), "fetching run: HTTP 500: oops")


class Progress(CiTestCase):
    def watch_with_stderr(self, stderr):
        self.forgejo.runs = [run_record(90, 12, "refs/heads/main", "main", "t", "running")]
        self.forgejo.tasks = [task_record(100, 12, "build", "running")]
        self.forgejo.play([(0.3, self.forgejo.set_status(run_number=12, status="success"))])
        env = dict(os.environ, **self.sandbox.env(self.ca_file))
        done = subprocess.run([harness.KELBO, "ci", "watch", "--host", self.forgejo.host, "--repo", REPO,
                               "--run", "12", *FAST], env=env, stdout=subprocess.PIPE, stderr=stderr,
                              timeout=30)
        self.assertEqual(done.returncode, 0)
        return done.stdout.decode()

    def test_only_a_terminal_sees_progress(self):
        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        with os.fdopen(terminal, "wb") as stderr:
            out = self.watch_with_stderr(stderr)
        shown = b""
        os.set_blocking(controller, False)
        try:
            while chunk := os.read(controller, 65536):
                shown += chunk
        except (BlockingIOError, OSError):
            pass
        self.assertIn(b"\r\x1b[Krun #12 running: 0 of 1 tasks finished", shown)
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown)
        self.assertNotIn("\x1b", out)
        piped = subprocess.PIPE
        self.forgejo.timers.clear()
        self.assertNotIn("\x1b", self.watch_with_stderr(piped))


class DispatchAndWatch(CiTestCase):
    def setUp(self):
        super().setUp()
        # An older dispatch of the same workflow on the same ref must not be taken for the new one.
        self.forgejo.runs = [run_record(70, 8, "refs/heads/main", "main", "old", "failure", event="workflow_dispatch")]

    def start(self, workflow, answer_with_run_info):
        run = run_record(95, 21, "refs/heads/main", "main", "dispatched", "running", event="workflow_dispatch")
        run["workflow_id"] = workflow
        self.forgejo.tasks = [task_record(200, 21, "publish", "running")]
        finish = [(1.2, self.forgejo.set_status(task_id=200, status="success")),
                  (1.3, self.forgejo.set_status(run_number=21, status="success"))]
        if answer_with_run_info:
            # A server that names the run has created it before it answers.
            with self.forgejo.lock:
                self.forgejo.runs.insert(0, run)
            self.forgejo.play(finish)
            return 201, {"Content-Type": "application/json"}, json.dumps(
                {"id": 95, "run_number": 21, "jobs": ["publish"]}).encode()
        self.forgejo.play([(0.3, lambda: self.forgejo.runs.insert(0, run)), *finish])
        return 204, {}, b""  # as a server before 11 answers, which names no run

    def test_inputs_and_following_on_both_server_answers(self):
        for answer_with_run_info in (False, True):
            with self.subTest(answer_with_run_info=answer_with_run_info):
                self.forgejo.dispatches.clear()
                self.forgejo.on_dispatch = lambda workflow, body: self.start(workflow, answer_with_run_info)
                code, out, err = self.kelbo("ci", "workflow", "run", "ci.yml", "--input", "a=1",
                                            "--input", "expr=x=y", "--input", "empty=", "--watch")
                self.assertEqual(code, 0, err)
                self.assertTrue(out.startswith(f'Dispatched ci.yml on ref "main"\nrun #21: {PAGE}21\n'), out)
                self.assertTrue(out.endswith(f"run #21: success {PAGE}21\n"), out)
                self.assertEqual(task_changes(out), [("200", "publish", "running"), ("200", "publish", "success")])
                [request] = [r for r in self.forgejo.api_requests() if r.method == "POST"][-1:]
                self.assertEqual(request.body, b'{"ref":"main","inputs":{"a":"1","expr":"x=y","empty":""},'
                                               b'"return_run_info":true}')
                self.forgejo.runs = self.forgejo.runs[-1:]

    def test_watch_takes_the_flags_of_ci_watch(self):
        run = run_record(95, 21, "refs/heads/main", "main", "dispatched", "running", event="workflow_dispatch")
        self.forgejo.runs.insert(0, run)
        self.forgejo.tasks = [task_record(200, 21, "publish", "running")]
        self.sandbox.put_log(200, b"".join(b"line %d\n" % i for i in range(120)))
        self.forgejo.play([(0.3, self.forgejo.set_status(task_id=200, status="failure")),
                           (0.3, self.forgejo.set_status(run_number=21, status="failure"))])
        code, out, err = self.kelbo("ci", "workflow", "run", "ci.yml", "--watch", "--interval", "50ms",
                                    "--timeout", "20s", "--logs-on-failure")
        self.assertEqual(code, 1, err)
        self.assertIn("Error: run #21 finished with failure\n", err)
        last_lines = "".join(f"line {i}\n" for i in range(20, 120))
        self.assertTrue(out.endswith(f"=== Task 200: publish [failure] ===\n{last_lines}\n"), out)
        run["status"] = "running"
        self.assertFailsWith(self.kelbo("ci", "workflow", "run", "ci.yml", "--watch", "--interval", "50ms",
                                        "--timeout", "200ms"),
                             "timed out after 200ms waiting for run #21 to finish")

    def test_inputs_without_watch_and_bad_inputs(self):
        code, out, err = self.kelbo("ci", "workflow", "run", "ci.yml", "--input", "a=1")
        self.assertEqual((code, out), (0, 'Dispatched ci.yml on ref "main"\n'), err)
        self.assertEqual(self.forgejo.dispatches, [{"ref": "main", "inputs": {"a": "1"}}])
        self.assertEqual(len(self.forgejo.api_requests()), 1)
        for bad, message in (("=v", 'invalid --input "=v": empty key'),
                             ("novalue", 'invalid --input "novalue": want key=value')):
            with self.subTest(bad=bad):
                self.assertFailsWith(self.kelbo("ci", "workflow", "run", "ci.yml", "--input", bad, token=None),
                                     message)
        self.assertEqual(len(self.forgejo.api_requests()), 1)


class Completion(unittest.TestCase):
    def test_new_flags_complete(self):
        for words, flag in ((["ci", "watch", "--logs-on"], "--logs-on-failure"),
                            (["ci", "workflow", "run", "--inp"], "--input"),
                            (["ci", "logs", "--ta"], "--tail")):
            with self.subTest(words=words):
                code, out, _ = harness.run_kelbo("__complete", *words)
                self.assertEqual(code, 0)
                self.assertIn(flag, out.decode())


if __name__ == "__main__":
    unittest.main()
