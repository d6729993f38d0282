"""A stand-in for the Forgejo Actions API that the CI tools call, over HTTPS on 127.0.0.1.

Runs, tasks, pull requests and workflow files are plain lists and dicts that a test fills and
may change while kelbo runs (play() applies changes at set times). Workflow dispatches are
recorded with their bodies and answered 204, or 201 with the started run's details.
"""

import json
import os
import ssl
import subprocess
import threading
import urllib.parse

from standins.service import StandInServer

REPO = "o/r"


def make_loopback_certificates(directory):
    """A throw-away CA and a server certificate for 127.0.0.1; returns (ca_file, cert_file, key_file)."""
    def path(name):
        return os.path.join(directory, name)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
            "-subj", "/CN=kelbo throw-away test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1")
    with open(path("server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext"))
    return path("ca.pem"), path("server.pem"), path("server.key")


def run_record(run_id, index, ref, prettyref, title, status="success", event="push"):
    """A run as Forgejo lists it, with far more keys than kelbo reads."""
    return {
        "id": run_id, "title": title, "repository_id": 3,
        "repository": {"id": 3, "name": "r", "full_name": REPO, "owner": {"id": 2, "login": "o"},
                       "private": False, "default_branch": "main"},
        "owner_id": 2, "workflow_id": "ci.yml", "index_in_repo": index,
        "trigger_user": {"id": 5, "login": "dev", "full_name": ""},
        "schedule_id": 0, "ref": ref, "commit_sha": "9f1c" * 10, "is_fork_pull_request": False,
        "need_approval": False, "approved_by": 0, "event": event,
        "event_payload": "{\"ref\":\"" + ref + "\"}",
        "trigger_event": event or "workflow_dispatch", "status": status, "version": 3,
        "started": "2026-01-02T10:00:00Z", "stopped": "2026-01-02T10:01:01Z",
        "created": "2026-01-02T09:59:58Z", "updated": "2026-01-02T10:01:01Z",
        "duration": 61000000000, "prettyref": prettyref, "is_ref_deleted": False,
        "html_url": f"https://forgejo.test/{REPO}/actions/runs/{index}",
    }


def task_record(task_id, run_number, name, status="success", branch="main"):
    return {
        "id": task_id, "name": name, "head_branch": branch, "head_sha": "9f1c" * 10,
        "run_number": run_number, "event": "push", "display_title": f"run {run_number}",
        "status": status, "workflow_id": "ci.yml",
        "url": f"https://forgejo.test/{REPO}/actions/runs/{run_number}/jobs/0",
        "created_at": "2026-01-02T09:59:58Z", "updated_at": "2026-01-02T10:01:01Z",
        "run_started_at": "2026-01-02T10:00:00Z",
    }


def json_reply(status, value):
    return status, {"Content-Type": "application/json;charset=utf-8"}, json.dumps(value).encode()


def text_reply(status, text):
    return status, {"Content-Type": "text/plain; charset=utf-8"}, text.encode()


NOT_FOUND = {"errors": None, "message": "The target couldn't be found.", "url": "https://forgejo.test/api/swagger"}


class StandInActions(StandInServer):
    """The Forgejo API calls of the CI tools over HTTPS on 127.0.0.1, answered from lists.

    runs and tasks are newest first. `overrides` maps a request path (with its query) to a
    fixed reply, for errors.
    """

    def __init__(self, cert_file, key_file):
        super().__init__(self.answer)
        self.runs = []
        self.tasks = []
        self.pulls = {}
        self.workflows = None  # None: the repository has no .forgejo/workflows directory
        self.dispatch_reply = (204, {}, b"")
        self.dispatches = []  # the JSON bodies of the dispatches received
        # on_dispatch(body) may start a run (and return the reply to send in place of
        # dispatch_reply, such as 201 with the run's details).
        self.on_dispatch = None
        self.overrides = {}
        self.timers = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                 do_handshake_on_connect=False)
        self.host = f"127.0.0.1:{self.port}"

    def api_requests(self):
        return [request for request in self.recorded() if request.path.startswith("/api/v1/")]

    def answer(self, request):
        if request.path in self.overrides:
            return self.overrides[request.path]
        url = urllib.parse.urlsplit(request.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        base = f"/api/v1/repos/{REPO}/"
        if not url.path.startswith(base):
            return json_reply(404, NOT_FOUND)
        below = url.path[len(base):]
        if request.method == "GET" and below == "actions/runs":
            return self.list_runs(query)
        if request.method == "GET" and below == "actions/tasks":
            limit, page = int(query.get("limit", 50)), int(query.get("page", 1))
            with self.lock:
                chosen = [dict(task) for task in self.tasks[(page - 1) * limit:page * limit]]
                total = len(self.tasks)
            return json_reply(200, {"workflow_runs": chosen, "total_count": total})
        if request.method == "GET" and below.startswith("pulls/"):
            number = int(below[len("pulls/"):])
            if number not in self.pulls:
                return json_reply(404, {"errors": [], "message": "pull request does not exist", "url": ""})
            return json_reply(200, {"id": 900 + number, "number": number, "state": "open", "title": "t",
                                    "head": {"label": self.pulls[number], "ref": self.pulls[number],
                                             "sha": "ab" * 20, "repo_id": 3},
                                    "base": {"label": "main", "ref": "main", "sha": "cd" * 20, "repo_id": 3}})
        if request.method == "GET" and below == "contents/.forgejo/workflows":
            if self.workflows is None:
                return json_reply(404, {"errors": ["object does not exist [id: , rel_path: .forgejo]"],
                                        "message": "GetContentsOrList", "url": ""})
            return json_reply(200, [self.content_entry(name) for name in self.workflows])
        if request.method == "POST" and below.startswith("actions/workflows/") and below.endswith("/dispatches"):
            return self.dispatch(below[len("actions/workflows/"):-len("/dispatches")], request)
        return json_reply(404, NOT_FOUND)

    def dispatch(self, workflow, request):
        body = json.loads(request.body)
        with self.lock:
            self.dispatches.append(body)
        reply = self.on_dispatch(workflow, body) if self.on_dispatch else None
        return reply or self.dispatch_reply

    def play(self, changes):
        """Applies each change (a function of no arguments) when its delay in seconds has passed."""
        for delay, change in changes:
            timer = threading.Timer(delay, self._apply, (change,))
            timer.daemon = True
            self.timers.append(timer)
            timer.start()

    def _apply(self, change):
        with self.lock:
            change()

    def set_status(self, run_number=None, task_id=None, status="success"):
        """A change for play(): the status of one run or task."""
        def change():
            records = self.runs if run_number is not None else self.tasks
            key, wanted = ("index_in_repo", run_number) if run_number is not None else ("id", task_id)
            for record in records:
                if record[key] == wanted:
                    record["status"] = status
        return change

    def stop(self):
        for timer in self.timers:
            timer.cancel()
        super().stop()

    def list_runs(self, query):
        with self.lock:
            runs = [dict(run) for run in self.runs]
        if "ref" in query:
            runs = [run for run in runs if run["ref"] == query["ref"]]
        if "run_number" in query:
            runs = [run for run in runs if run["index_in_repo"] == int(query["run_number"])]
        runs = runs[:int(query.get("limit", 30))]
        return json_reply(200, {"workflow_runs": runs, "total_count": len(runs)})

    @staticmethod
    def content_entry(name):
        path = f".forgejo/workflows/{name}"
        return {"name": name, "path": path, "sha": "e3" * 20, "last_commit_sha": "f4" * 20,
                "type": "file", "size": 120, "encoding": None, "content": None, "target": None,
                "url": f"https://forgejo.test/api/v1/repos/{REPO}/contents/{path}?ref=main",
                "html_url": f"https://forgejo.test/{REPO}/src/branch/main/{path}",
                "git_url": "", "download_url": "", "submodule_git_url": None,
                "_links": {"self": "", "git": "", "html": ""}}
