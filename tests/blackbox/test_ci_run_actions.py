"""`kelbo ci cancel` and `ci artifacts` against the stand-in Forgejo: the endpoints exist from 16;
an older server is named as the reason."""

import json
import os
import unittest

import harness
from test_ci_logs import REPO, CiTestCase, run_record, task_record

RUNS = f"/api/v1/repos/{REPO}/actions/runs"
NEEDS_16 = "the server does not offer this; it needs Forgejo 16 or later"


class Cancel(CiTestCase):
    def setUp(self):
        super().setUp()
        self.forgejo.version = 16
        self.forgejo.runs = [run_record(90, 12, "refs/heads/main", "main", "t", "running")]
        self.forgejo.tasks = [task_record(100, 12, "build", "running")]

    def test_cancels_the_run_of_that_number(self):
        code, out, err = self.kelbo("ci", "cancel", "--run", "12")
        self.assertEqual((code, out), (0, "Cancelled run #12\n"), err)
        self.assertEqual([(r.method, r.path) for r in self.forgejo.api_requests()],
                         [("GET", f"{RUNS}?run_number=12&limit=1&page=1"), ("POST", f"{RUNS}/90/cancel")])
        self.assertEqual((self.forgejo.runs[0]["status"], self.forgejo.tasks[0]["status"]),
                         ("cancelled", "cancelled"))

    def test_failures(self):
        cases = [(16, ["--run", "13"], "fetching run: run 13 not found"),
                 (16, [], "--run is needed"),
                 (15, ["--run", "12"], "cancelling run: " + NEEDS_16)]
        for version, args, message in cases:
            with self.subTest(version=version, args=args):
                self.forgejo.version = version
                self.assertFailsWith(self.kelbo("ci", "cancel", *args), message)
        self.assertEqual(self.forgejo.runs[0]["status"], "running")


class Artifacts(CiTestCase):
    def setUp(self):
        super().setUp()
        self.forgejo.version = 16
        self.forgejo.runs = [run_record(90, 12, "refs/heads/main", "main", "t")]
        self.forgejo.artifacts = [{"id": 7, "name": "coverage", "run_id": 90, "data": b"PK\x03\x04zip"},
                                  {"id": 8, "name": "other run", "run_id": 91, "data": b"x"}]

    def test_lists_the_runs_artifacts(self):
        code, out, err = self.kelbo("ci", "artifacts", "--run", "12")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "NAME" + " " * 37 + "SIZE" + " " * 9 + "EXPIRES\n" + "-" * 70 + "\n"
                         + "coverage" + " " * 33 + "7" + " " * 12 + "2026-04-02T10:01:00Z\n")
        code, out, err = self.kelbo("ci", "artifacts", "--run", "12", "--json")
        self.assertEqual(json.loads(out), [{"id": 7, "name": "coverage", "size": 7, "expired": False,
                                            "created": "2026-01-02T10:01:00Z",
                                            "expires": "2026-04-02T10:01:00Z"}])

    def test_downloads_one_and_refuses_a_name_that_leaves_the_folder(self):
        folder = os.path.join(self.sandbox.home, "out")
        os.makedirs(folder)
        code, out, err = self.kelbo("ci", "artifacts", "--run", "12", "--download", "coverage", "--output", folder)
        self.assertEqual(code, 0, err)
        with open(os.path.join(folder, "coverage.zip"), "rb") as zipped:
            self.assertEqual(zipped.read(), b"PK\x03\x04zip")
        self.assertEqual(out, f"Wrote {folder}/coverage.zip (7 bytes)\n")
        for name in ("../coverage", "a/b", ".."):
            with self.subTest(name=name):
                self.assertFailsWith(self.kelbo("ci", "artifacts", "--run", "12", "--download", name,
                                                "--output", folder),
                                     f'refusing artifact name "{name}": not a file name')
        self.assertFailsWith(self.kelbo("ci", "artifacts", "--run", "12", "--download", "nope"),
                             'run #12 has no artifact "nope"')
        self.assertEqual(sorted(os.listdir(self.sandbox.home)), ["out"])
        self.assertFalse([r for r in self.forgejo.api_requests() if "/zip" in r.path and "/7/" not in r.path])

    def test_an_older_server(self):
        self.forgejo.version = 15
        self.assertFailsWith(self.kelbo("ci", "artifacts", "--run", "12"), "listing artifacts: " + NEEDS_16)


class Completion(unittest.TestCase):
    def test_new_commands_complete(self):
        for words, word in ((["ci", "can"], "cancel"), (["ci", "arti"], "artifacts"),
                            (["ci", "artifacts", "--down"], "--download"),
                            (["ci", "workflow", "run", "--logs-on"], "--logs-on-failure")):
            with self.subTest(words=words):
                code, out, _ = harness.run_kelbo("__complete", *words)
                self.assertEqual(code, 0)
                self.assertIn(word, out.decode())


if __name__ == "__main__":
    unittest.main()
