"""`kelbo ci workflow list` and `run` against a stand-in Forgejo over HTTPS."""

import json
import unittest

from test_ci_logs import REPO, TOKEN, CiTestCase, text_reply

WORKFLOWS_HEADER = "FILE" + " " * 36 + " PATH\n" + "-" * 80 + "\n"


class WorkflowList(CiTestCase):
    def test_lists_every_entry_of_the_directory(self):
        self.forgejo.workflows = ["ci.yml", "publish-homebrew-packages.yml", "\u00fcber.yml", "w" * 41 + ".yml"]
        code, out, err = self.kelbo("ci", "workflow", "list")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, WORKFLOWS_HEADER
                         + "ci.yml" + " " * 34 + " .forgejo/workflows/ci.yml\n"
                         + "publish-homebrew-packages.yml" + " " * 11 + " .forgejo/workflows/publish-homebrew-packages.yml\n"
                         + "\u00fcber.yml" + " " * 32 + " .forgejo/workflows/\u00fcber.yml\n"
                         + "w" * 41 + ".yml .forgejo/workflows/" + "w" * 41 + ".yml\n")
        request = self.forgejo.api_requests()[0]
        self.assertEqual(request.path, f"/api/v1/repos/{REPO}/contents/.forgejo/workflows")
        self.assertEqual(request.headers.get("Authorization"), "token " + TOKEN)

    def test_the_folder_forgejo_takes_workflows_from(self):
        cases = [
            ({".gitea/workflows": ["a.yml"], ".github/workflows": ["b.yml"]}, ".gitea/workflows/a.yml"),
            ({".github/workflows": ["b.yml"]}, ".github/workflows/b.yml"),
            # An empty .forgejo/workflows is the folder, whatever the others hold.
            ({".forgejo/workflows": [], ".github/workflows": ["b.yml"]}, None),
        ]
        for folders, listed in cases:
            with self.subTest(folders=folders):
                self.forgejo.workflow_folders = folders
                code, out, err = self.kelbo("ci", "workflow", "list", "--json")
                self.assertEqual(code, 0, err)
                self.assertEqual([entry["path"] for entry in json.loads(out)], [listed] if listed else [])

    def test_empty_directory(self):
        self.forgejo.workflows = []
        self.assertEqual(self.kelbo("ci", "workflow", "list")[:2], (0, "no workflows found\n"))

    def test_failures(self):
        # No .forgejo/workflows directory: Forgejo answers 404 with a JSON error.
        self.assertFailsWith(self.kelbo("ci", "workflow", "list"),
                             'listing workflows: HTTP 404: {"message":"GetContentsOrList","url":'
                             '"https://forgejo.test/api/swagger","errors":["object does not exist [id: , rel_path: '
                             '.forgejo]"]}')
        self.assertEqual([request.path.rsplit("/contents/", 1)[1] for request in self.forgejo.api_requests()],
                         [".forgejo/workflows", ".gitea/workflows", ".github/workflows"])
        # A path that names a file answers with an object, not a list.
        self.forgejo.overrides[f"/api/v1/repos/{REPO}/contents/.forgejo/workflows"] = (
            200, {"Content-Type": "application/json"}, b'{"name":"workflows","type":"file"}')
        code, _, err = self.kelbo("ci", "workflow", "list")
        self.assertEqual(code, 1)
        self.assertIn("Error: listing workflows: ", err)

    def test_missing_token(self):
        self.assertFailsWith(self.kelbo("ci", "workflow", "list", token=None),
                             "no token found; set FORGEJO_TOKEN or configure tea")
        self.assertEqual(self.forgejo.recorded(), [])


class WorkflowRun(CiTestCase):
    def dispatches(self):
        return [request for request in self.forgejo.api_requests() if request.method == "POST"]

    def test_dispatches_on_main_by_default(self):
        code, out, err = self.kelbo("ci", "workflow", "run", "ci.yml")
        self.assertEqual((code, out), (0, 'Dispatched ci.yml on ref "main"\n'), err)
        [request] = self.dispatches()
        self.assertEqual(request.path, f"/api/v1/repos/{REPO}/actions/workflows/ci.yml/dispatches")
        self.assertEqual(request.body, b'{"ref":"main"}')
        self.assertEqual(request.headers.get("Authorization"), "token " + TOKEN)
        self.assertEqual(request.headers.get("Content-Type"), "application/json")
        self.assertEqual(request.headers.get("Accept"), "application/json")

    def test_ref_is_escaped_in_the_body_and_quoted_in_the_answer(self):
        ref = 'feat/"odd"\\<b>&\u00e9'
        code, out, err = self.kelbo("ci", "workflow", "run", "ci.yml", "--ref", ref)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, 'Dispatched ci.yml on ref "feat/\\"odd\\"\\\\<b>&\u00e9"\n')
        [request] = self.dispatches()
        self.assertEqual(request.body, b'{"ref":"feat/\\"odd\\"\\\\\\u003cb\\u003e\\u0026\xc3\xa9"}')
        self.assertEqual(json.loads(request.body), {"ref": ref})

    def test_file_name_with_a_slash_names_a_deeper_path(self):
        self.kelbo("ci", "workflow", "run", "sub/ci.yml")
        self.assertEqual(self.dispatches()[0].path, f"/api/v1/repos/{REPO}/actions/workflows/sub/ci.yml/dispatches")

    def test_any_status_below_400_is_success(self):
        self.forgejo.dispatch_reply = (200, {"Content-Type": "text/plain"}, b"not even json")
        code, out, _ = self.kelbo("ci", "workflow", "run", "ci.yml", "--ref", "v1")
        self.assertEqual((code, out), (0, 'Dispatched ci.yml on ref "v1"\n'))

    def test_server_refusal_carries_its_text(self):
        self.forgejo.dispatch_reply = text_reply(422, "workflow ci.yml has no workflow_dispatch trigger\n")
        self.assertFailsWith(self.kelbo("ci", "workflow", "run", "ci.yml"),
                             "dispatching workflow: HTTP 422: workflow ci.yml has no workflow_dispatch trigger\n")

    def test_needs_exactly_one_argument_before_anything_else(self):
        for args in ([], ["a.yml", "b.yml"]):
            with self.subTest(args=args):
                self.assertFailsWith(self.kelbo("ci", "workflow", "run", *args, token=None),
                                     f"accepts 1 arg(s), received {len(args)}")
        self.assertEqual(self.forgejo.recorded(), [])


if __name__ == "__main__":
    unittest.main()
