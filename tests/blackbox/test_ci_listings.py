"""`--json` listings, `--failed` and `--tail` of `kelbo ci logs` against the HTTPS stand-in Forgejo,
the stand-in kubectl and the real zstd."""

import json
import os
import subprocess
import time
import unittest

import harness
import test_ci_logs
from test_ci_logs import REPO, CiTestCase, peak_resident_kib, run_record, task_record

RUN_KEYS = {"number", "id", "title", "status", "event", "ref", "sha", "created", "url"}
TASK_KEYS = {"id", "name", "status", "run_number", "created", "updated"}


class JsonListings(CiTestCase):
    def setUp(self):
        super().setUp()
        self.forgejo.runs = [
            run_record(44, 20, "refs/pull/42/head", "#42", "pr <run>", "failure", event="pull_request"),
            run_record(42, 18, "refs/heads/feat/foo", "feat/foo", "push run", "running"),
        ]
        self.forgejo.pulls[42] = "feat/foo"
        self.forgejo.tasks = [task_record(7, 18, "test", "running"), task_record(6, 18, "lint")]
        self.forgejo.workflows = ["ci.yml"]

    def listing(self, *args):
        code, out, err = self.kelbo(*args, "--json")
        self.assertEqual(code, 0, err)
        self.assertTrue(out.endswith("]\n") and out.count("\n") == 1, out)
        return json.loads(out)

    def test_runs_of_a_branch_and_of_a_pull_request(self):
        [run] = self.listing("ci", "logs", "--branch", "feat/foo")
        self.assertLessEqual(RUN_KEYS, set(run))
        self.assertEqual({key: run[key] for key in RUN_KEYS}, {
            "number": 18, "id": 42, "title": "push run", "status": "running", "event": "push",
            "ref": "refs/heads/feat/foo", "sha": "9f1c" * 10, "created": "2026-01-02T09:59:58Z",
            "url": f"https://forgejo.test/{REPO}/actions/runs/18"})
        runs = self.listing("ci", "logs", "--pr", "42")
        self.assertEqual([(run["number"], run["title"]) for run in runs], [(18, "push run"), (20, "pr <run>")])

    def test_tasks_of_a_run_and_workflows(self):
        tasks = self.listing("ci", "logs", "--run", "18")
        self.assertEqual([task["id"] for task in tasks], [7, 6])
        self.assertEqual({key: tasks[0][key] for key in TASK_KEYS}, {
            "id": 7, "name": "test", "status": "running", "run_number": 18,
            "created": "2026-01-02T09:59:58Z", "updated": "2026-01-02T10:01:01Z"})
        self.assertEqual(self.listing("ci", "workflow", "list"),
                         [{"name": "ci.yml", "path": ".forgejo/workflows/ci.yml"}])

    def test_nothing_found_is_an_empty_array(self):
        self.forgejo.workflows = []
        for args in (["ci", "logs", "--branch", "none"], ["ci", "logs", "--run", "99"], ["ci", "workflow", "list"]):
            with self.subTest(args=args):
                self.assertEqual(self.listing(*args), [])


class FailedLogs(CiTestCase):
    def run_logs(self, statuses):
        self.forgejo.tasks = [task_record(10 + i, 862, f"job{i}", status) for i, status in enumerate(statuses)]
        for i in range(len(statuses)):
            self.sandbox.put_log(10 + i, b"log of job%d\n" % i)
        return self.kelbo("ci", "logs", "--run", "862", "--logs", "--failed")

    def test_only_failed_tasks_are_fetched(self):
        cases = [
            (["success", "cancelled"], "no failed tasks in run 862\n", []),
            (["success", "failure"], "=== Task 11: job1 [failure] ===\nlog of job1\n\n", [11]),
            (["failure", "success", "failure"],
             "=== Task 10: job0 [failure] ===\nlog of job0\n\n=== Task 12: job2 [failure] ===\nlog of job2\n\n",
             [10, 12]),
        ]
        for statuses, expected, fetched in cases:
            with self.subTest(statuses=statuses):
                calls_before = len(self.sandbox.kubectl_calls())
                code, out, err = self.run_logs(statuses)
                self.assertEqual((code, out), (0, expected), err)
                calls = self.sandbox.kubectl_calls()[calls_before:]
                self.assertEqual([call[-1].rsplit("/", 1)[1] for call in calls], [f"{i}.log.zst" for i in fetched])


class TailLogs(CiTestCase):
    def test_last_lines_of_each_log(self):
        self.forgejo.tasks = [task_record(12, 862, "lint"), task_record(11, 862, "build", "failure")]
        self.sandbox.put_log(12, b"one\ntwo\nthree\nfour")
        self.sandbox.put_log(11, b"only\n")
        code, out, err = self.kelbo("ci", "logs", "--run", "862", "--logs", "--tail", "2")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "=== Task 12: lint [success] ===\nthree\nfour\n=== Task 11: build [failure] ===\nonly\n\n")
        code, out, _ = self.kelbo("ci", "logs", "--task", "12", "--logs", "--tail", "1")
        self.assertEqual((code, out), (0, "four"))


class TailStreams(CiTestCase):
    CHUNK = test_ci_logs.StreamingLogs.CHUNK
    stream_kubectl = test_ci_logs.StreamingLogs.stream_kubectl

    def test_tail_of_a_huge_log_keeps_memory_flat(self):
        copies = 100 * 1024 * 1024 // len(self.CHUNK) + 1  # a little over 100 MiB of text
        self.stream_kubectl(copies)
        env = dict(os.environ, **self.sandbox.env(self.ca_file))
        kelbo = subprocess.Popen([harness.KELBO, "ci", "logs", "--host", self.forgejo.host, "--repo", REPO,
                                  "--task", "9", "--logs", "--tail", "3"], env=env, stdout=subprocess.PIPE)
        peak_kib = 0
        while kelbo.poll() is None:
            peak_kib = max(peak_kib, peak_resident_kib(kelbo.pid))
            time.sleep(0.01)
        out = kelbo.stdout.read()
        kelbo.stdout.close()
        self.assertEqual(kelbo.returncode, 0)
        self.assertEqual(out, b"".join(self.CHUNK.splitlines(keepends=True)[-3:]))
        self.assertGreater(peak_kib, 0)
        # Far below the 100 MiB the log would take if it were held, with room for what a
        # sanitizer build keeps for itself.
        self.assertLess(peak_kib, 48 * 1024)


if __name__ == "__main__":
    unittest.main()
