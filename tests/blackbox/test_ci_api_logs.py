"""`kelbo ci logs … --logs --from api`: task logs from the server's job-log endpoint (Forgejo 16),
streamed in one GET, with the headers and failure rules of the kubectl path; no kubectl at all."""

import unittest

from test_ci_logs import REPO, CiTestCase, run_record, task_record

NEEDS_16 = "reading logs from the API: the server does not offer this; it needs Forgejo 16 or later"
JOBS = f"/api/v1/repos/{REPO}/actions/jobs"


class ApiLogs(CiTestCase):
    def setUp(self):
        super().setUp()
        self.forgejo.version = 16
        self.forgejo.runs = [run_record(90, 862, "refs/heads/main", "main", "t", "failure")]
        # Task 13 is the second attempt of build; 10 its first.
        self.forgejo.tasks = [task_record(13, 862, "build", "failure"), task_record(12, 862, "lint"),
                              task_record(11, 862, "test"), task_record(10, 862, "build", "failure")]

    def test_one_task_log_arrives_whole_from_one_get(self):
        log = b"".join(b"%07d a line of the job's log\n" % i for i in range(300_000))  # about 10 MiB
        self.forgejo.logs[13] = log
        code, out, err = self.kelbo("ci", "logs", "--task", "13", "--logs", "--from", "api")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.encode() == log, f"{len(out)} bytes instead of {len(log)}")
        self.assertEqual(self.sandbox.kubectl_calls(), [])
        log_requests = [r for r in self.forgejo.api_requests() if r.path.startswith(JOBS)]
        self.assertEqual([(r.path, r.headers.get("Range")) for r in log_requests],
                         [(f"{JOBS}/500010/logs", None)])

    def test_run_logs_keep_the_headers_and_failure_rules(self):
        self.forgejo.logs.update({13: b"build broke\n", 11: b"tests ok"})
        code, out, err = self.kelbo("ci", "logs", "--run", "862", "--logs", "--from", "api")
        self.assertEqual(out, "=== Task 13: build [failure] ===\nbuild broke\n\n"
                              "=== Task 12: lint [success] ===\n"
                              "=== Task 11: test [success] ===\ntests ok\n")
        self.assertIn('  error fetching logs: reading the log of job 500012: HTTP 404: '
                      '{"message":"logs have expired","url":"https://forgejo.test/api/swagger"}\n', err)
        self.assertEqual((code, err.count("error fetching logs")), (1, 1))
        self.assertIn("Error: fetching logs: 1 of 3 task logs failed\n", err)
        code, out, err = self.kelbo("ci", "logs", "--run", "862", "--logs", "--failed", "--tail", "1",
                                    "--from", "api")
        self.assertEqual((code, out), (0, "=== Task 13: build [failure] ===\nbuild broke\n\n"), err)
        self.assertEqual(self.sandbox.kubectl_calls(), [])

    def test_refusals(self):
        cases = [(16, ["--task", "10"], "task 10 is an earlier attempt of its job; the API serves the latest one"),
                 (16, ["--task", "99"], "task 99 not found"),
                 (16, ["--task", "13", "--from", "pod"], 'invalid --from "pod": expected kubectl or api'),
                 (15, ["--task", "13"], NEEDS_16),
                 (15, ["--run", "862"], NEEDS_16)]
        for version, args, message in cases:
            with self.subTest(version=version, args=args):
                self.forgejo.version = version
                from_api = [] if "--from" in args else ["--from", "api"]
                self.assertFailsWith(self.kelbo("ci", "logs", *args, "--logs", *from_api), message)
        self.assertEqual(self.sandbox.kubectl_calls(), [])


if __name__ == "__main__":
    unittest.main()
