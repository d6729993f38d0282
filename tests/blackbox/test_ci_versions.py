"""The CI tools against the stand-in answering as each Forgejo version does: before 15 the runs
listing ignores `ref` and has no order; 16 lists a run's jobs; before 12 there is no runs API;
the server may cap a page below what was asked."""

import json
import unittest

from test_ci_logs import REPO, TASKS_HEADER, CiTestCase, run_record, task_record, tasks_hint

RUNS = f"/api/v1/repos/{REPO}/actions/runs"


def interleaved_runs():
    """Oldest first: 30 runs of main, 25 of feat/foo (a tag of that name among them), pull
    request 42's runs and a dispatched run, interleaved as pushes come."""
    runs, index = [], 0
    for i in range(30):
        for ref, prettyref, event in (("refs/heads/main", "main", "push"),
                                      ("refs/heads/feat/foo", "feat/foo", "push"),
                                      ("refs/pull/42/head", "#42", "pull_request")):
            if ref.endswith("foo") and i >= 25 or ref.startswith("refs/pull") and i % 3:
                continue
            index += 1
            runs.append(run_record(1000 + index, index, ref, prettyref, f"{prettyref} {i}", event=event))
    index += 1
    runs.append(run_record(1000 + index, index, "refs/tags/feat/foo", "feat/foo", "tag", event="push"))
    index += 1
    runs.append(run_record(1000 + index, index, "refs/heads/feat/foo", "feat/foo", "dispatched",
                           event="workflow_dispatch"))
    return runs


class EveryVersion(CiTestCase):
    def set_version(self, version):
        self.forgejo.version = version
        self.forgejo.requests.clear()

    def listing(self, *args):
        code, out, err = self.kelbo("ci", "logs", *args, "--json")
        self.assertEqual(code, 0, err)
        return json.loads(out)

    def test_runs_of_a_branch_and_a_pull_request_whatever_the_servers_order(self):
        runs = interleaved_runs()
        self.forgejo.runs = runs
        self.forgejo.pulls[42] = "feat/foo"

        def newest(prettyref, count, ref=None):
            chosen = [r for r in runs if r["prettyref"] == prettyref and (ref is None or r["_ref"] == ref)]
            return [r["index_in_repo"] for r in sorted(chosen, key=lambda r: -r["id"])][:count]

        branch_runs = newest("feat/foo", 20, "refs/heads/feat/foo")
        latest_50 = [r for r in sorted(runs, key=lambda r: -r["id"])][:50]
        pr_runs = [r["index_in_repo"] for r in latest_50 if r["prettyref"] == "#42"]
        for version in (12, 13, 14, 15, 16):
            with self.subTest(version=version):
                self.set_version(version)
                self.assertEqual([r["number"] for r in self.listing("--branch", "feat/foo")], branch_runs)
                self.assertEqual([r["number"] for r in self.listing("--pr", "42", "--branch", "feat/foo")],
                                 branch_runs + pr_runs)
                paths = [request.path for request in self.forgejo.api_requests()]
                self.assertTrue(all("page=" in path for path in paths), paths)
                if version >= 15:
                    self.assertEqual(paths, [f"{RUNS}?ref=refs%2Fheads%2Ffeat%2Ffoo&limit=20&page=1"] * 2
                                     + [f"{RUNS}?limit=50&page=1"])

    def test_watch_follows_the_newest_run_of_its_branch(self):
        f = self.forgejo
        f.version = 14
        # An old finished run of another branch comes first in the server's order.
        f.runs = [run_record(80, 3, "refs/heads/main", "main", "old", "failure"),
                  run_record(81, 4, "refs/heads/feat/x", "feat/x", "older of feat/x", "failure"),
                  run_record(95, 9, "refs/heads/feat/x", "feat/x", "new", "running")]
        f.tasks = [task_record(102, 9, "build", "running")]
        f.play([(0.3, f.set_status(task_id=102, status="success")),
                (0.4, f.set_status(run_number=9, status="success"))])
        code, out, err = self.kelbo("ci", "watch", "--branch", "feat/x", "--interval", "50ms")
        self.assertEqual(code, 0, err)
        self.assertTrue(out.endswith(f"run #9: success https://forgejo.test/{REPO}/actions/runs/9\n"), out)

    def test_a_server_without_the_runs_api(self):
        self.forgejo.version = 11
        self.assertFailsWith(self.kelbo("ci", "logs", "--branch", "main"),
                             'fetching runs: HTTP 404: {"message":"The target couldn\'t be found.",'
                             '"url":"https://forgejo.test/api/swagger","errors":[]}')


class Tasks(CiTestCase):
    def test_a_lower_page_cap_hides_no_task(self):
        self.forgejo.max_response_items = 20
        self.forgejo.runs = [run_record(90, 40, "refs/heads/main", "main", "t")]
        # Newest first: 30 tasks of run 41, then the 3 of run 40.
        self.forgejo.tasks = ([task_record(200 - i, 41, f"n{i}") for i in range(30)]
                              + [task_record(150 - i, 40, f"job{i}") for i in range(3)])
        code, out, err = self.kelbo("ci", "logs", "--run", "40")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "Run 40: success [main] t\n\n" + TASKS_HEADER
                         + "".join(f"{150 - i:<8} success      job{i}\n" for i in range(3)) + tasks_hint(40))

    def test_an_old_run_is_found_through_its_jobs_from_16(self):
        self.forgejo.runs = [run_record(90, 40, "refs/heads/main", "main", "old run", "failure")]
        # 600 newer tasks, then the run's: a re-run made task 152 the second attempt of build.
        self.forgejo.tasks = ([task_record(2000 - i, 1000 - i // 2, "later") for i in range(600)]
                              + [task_record(152, 40, "build", "failure"), task_record(151, 40, "lint"),
                                 task_record(150, 40, "build", "failure")])
        for version, expected in ((15, "no tasks found for run 40\n"),
                                  (16, "Run 40: failure [main] old run\n\n" + TASKS_HEADER
                                   + "152      failure      build\n151      success      lint\n"
                                   + tasks_hint(40))):
            with self.subTest(version=version):
                self.forgejo.version = version
                self.forgejo.requests.clear()
                code, out, err = self.kelbo("ci", "logs", "--run", "40")
                self.assertEqual((code, out), (0, expected), err)
                if version >= 16:
                    self.assertEqual([r.path for r in self.forgejo.api_requests()],
                                     [f"{RUNS}?run_number=40&limit=1&page=1", f"{RUNS}/90/jobs"])


class ShownAsMeant(CiTestCase):
    def test_event_falls_back_to_the_trigger_and_ref_comes_from_the_payload(self):
        self.forgejo.runs = [
            run_record(3, 3, "refs/heads/main", "main", "nightly", event="schedule"),
            run_record(2, 2, "refs/heads/main", "main", "by hand", event="workflow_dispatch"),
            run_record(1, 1, "refs/heads/main", "main", "pushed"),
        ]
        code, out, err = self.kelbo("ci", "logs", "--branch", "main", "--json")
        self.assertEqual(code, 0, err)
        self.assertEqual([(r["event"], r["ref"]) for r in json.loads(out)],
                         [("schedule", "refs/heads/main"), ("workflow_dispatch", "refs/heads/main"),
                          ("push", "refs/heads/main")])
        self.forgejo.pulls[7] = "fix"
        self.forgejo.runs = [run_record(9, 9, "refs/pull/7/head", "#7", "pr", event="pull_request")]
        code, out, err = self.kelbo("ci", "logs", "--pr", "7", "--json")
        self.assertEqual(code, 0, err)
        [run] = json.loads(out)
        self.assertEqual(run["event"], "pull_request")
        self.assertNotIn("ref", run)


if __name__ == "__main__":
    unittest.main()
