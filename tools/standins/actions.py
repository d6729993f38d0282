"""A stand-in for the Forgejo Actions API that the CI tools call, over HTTPS on 127.0.0.1.

Runs, tasks, pull requests and workflow files are plain lists and dicts that a test fills and
may change while kelbo runs (play() applies changes at set times). The replies follow Forgejo's
source for the version set (FORGEJO_SOURCES.md beside this file names the files): record keys
and value kinds, paging, filters and order per version, error bodies, and the newer endpoints.
Workflow dispatches are recorded with their bodies.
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


# What each trigger records as `event` in the API: the webhook event's name, and nothing for the
# triggers that are no webhook event (modules/webhook/type.go, HookEventType.Event()).
EVENT_NAMES = {"push": "push", "pull_request": "pull_request", "pull_request_target": "pull_request",
               "workflow_dispatch": "", "schedule": ""}


def event_payload(trigger, ref, pull=0):
    """The triggering event as the server stores it, a JSON string: a push, a dispatch and a schedule
    name the full ref; a pull request's payload has no top-level ref."""
    if trigger in ("pull_request", "pull_request_target"):
        payload = {"action": "opened", "number": pull, "pull_request": {"number": pull}}
    elif trigger == "workflow_dispatch":
        payload = {"inputs": {}, "ref": ref, "workflow": ".forgejo/workflows/ci.yml"}
    else:
        payload = {"ref": ref, "before": "00" * 20, "after": "9f1c" * 10}
    return json.dumps(payload, separators=(",", ":"))


def run_record(run_id, index, ref, prettyref, title, status="success", event="push"):
    """A run as Forgejo's runs API lists it (modules/structs/action.go, services/convert/action.go).

    `event` is the trigger. The record has no `ref` key: the full ref lives only in the stand-in's
    private "_ref" (stripped from replies) and in event_payload where the event carries one.
    """
    pull = int(prettyref[1:]) if prettyref.startswith("#") and prettyref[1:].isdigit() else 0
    record = {
        "id": run_id, "title": title,
        "repository": {"id": 3, "name": "r", "full_name": REPO, "owner": {"id": 2, "login": "o"},
                       "private": False, "default_branch": "main"},
        "workflow_id": "ci.yml", "index_in_repo": index,
        "trigger_user": {"id": 5, "login": "dev", "full_name": ""},
        "ScheduleID": 0, "prettyref": prettyref, "is_ref_deleted": False,
        "commit_sha": "9f1c" * 10, "is_fork_pull_request": False,
        "need_approval": False, "approved_by": 0, "event": EVENT_NAMES.get(event, event),
        "event_payload": event_payload(event, ref, pull),
        "trigger_event": event, "status": status,
        "started": "2026-01-02T10:00:00Z", "stopped": "2026-01-02T10:01:01Z",
        "created": "2026-01-02T09:59:58Z", "updated": "2026-01-02T10:01:01Z",
        "duration": 61000000000,
        "html_url": f"https://forgejo.test/{REPO}/actions/runs/{index}",
        "_ref": ref,
    }
    return record


def task_record(task_id, run_number, name, status="success", branch="main"):
    """A task as the tasks listing has it (modules/structs/repo_actions.go, services/convert/convert.go):
    head_branch is the run's short ref, event its trigger, url the run's page."""
    return {
        "id": task_id, "name": name, "head_branch": branch, "head_sha": "9f1c" * 10,
        "run_number": run_number, "event": "push", "display_title": f"run {run_number}",
        "status": status, "workflow_id": "ci.yml",
        "url": f"https://forgejo.test/{REPO}/actions/runs/{run_number}",
        "created_at": "2026-01-02T09:59:58Z", "updated_at": "2026-01-02T10:01:01Z",
        "run_started_at": "2026-01-02T10:00:00Z",
    }


def public(record):
    """A record as sent: without the stand-in's private keys."""
    return {key: value for key, value in record.items() if not key.startswith("_")}


def json_reply(status, value, headers=None):
    """Go's encoder: compact, `<>&` escaped, one line break at the end."""
    body = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    body = body.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026") + "\n"
    return status, {"Content-Type": "application/json;charset=utf-8", **(headers or {})}, body.encode()


def text_reply(status, text):
    return status, {"Content-Type": "text/plain; charset=utf-8"}, text.encode()


SWAGGER_URL = "https://forgejo.test/api/swagger"


def api_error(status, message):
    """ctx.Error's body (services/context/api.go, APIError)."""
    return json_reply(status, {"message": message, "url": SWAGGER_URL})


def not_found(*errors):
    """ctx.NotFound's body (services/context/api.go, APINotFound)."""
    return json_reply(404, {"message": "The target couldn't be found.", "url": SWAGGER_URL,
                            "errors": list(errors)})



# The runs API arrived in v12; its `ref` filter and newest-first order in v15; a run's jobs, a
# job's log, cancelling and artifacts in v16.
RUNS_API, REF_FILTER, JOBS_API = 12, 15, 16
JOB_ID_BASE = 500_000


class StandInActions(StandInServer):
    """The Forgejo API calls of the CI tools over HTTPS on 127.0.0.1, answered from lists as the
    server of `version` (a major release number; 15 by default) answers them.

    runs and tasks are newest first. `overrides` maps a request path (with its query) to a
    fixed reply, for errors. `logs` maps a task id to its log (served by the job-log endpoint),
    `artifacts` holds {"id", "name", "run_id", "data"} dicts.
    """

    def __init__(self, cert_file, key_file, version=15, max_response_items=50):
        super().__init__(self.answer)
        self.version = version
        self.max_response_items = max_response_items  # [api] MAX_RESPONSE_ITEMS
        self.runs = []
        self.tasks = []
        self.pulls = {}
        # The repository's workflow folders and their files; only a folder that exists is a key.
        self.workflow_folders = {}
        self.logs = {}
        self.artifacts = []
        self.dispatch_reply = None  # a fixed reply to every dispatch, in place of the server's own
        self.dispatches = []  # the JSON bodies of the dispatches received
        # on_dispatch(workflow, body) may start a run (and return the reply to send in place of
        # the server's own).
        self.on_dispatch = None
        self.overrides = {}
        self.timers = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                 do_handshake_on_connect=False)
        self.host = f"127.0.0.1:{self.port}"

    @property
    def workflows(self):
        return self.workflow_folders.get(".forgejo/workflows")

    @workflows.setter
    def workflows(self, names):
        """The files of .forgejo/workflows; None: the repository has no such folder."""
        if names is None:
            self.workflow_folders.pop(".forgejo/workflows", None)
        else:
            self.workflow_folders[".forgejo/workflows"] = names

    def api_requests(self):
        return [request for request in self.recorded() if request.path.startswith("/api/v1/")]

    def answer(self, request):
        if request.path in self.overrides:
            return self.overrides[request.path]
        url = urllib.parse.urlsplit(request.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if request.method == "GET" and url.path == "/api/v1/version":
            return json_reply(200, {"version": f"{self.version}.0.3+gitea-1.22.0"})
        base = f"/api/v1/repos/{REPO}/"
        if not url.path.startswith(base):
            return not_found()
        below = url.path[len(base):]
        parts = below.split("/")
        get = request.method == "GET"
        if get and below == "actions/tasks":
            with self.lock:
                tasks, total = self.page_of(list(self.tasks), query)
            return json_reply(200, {"workflow_runs": tasks, "total_count": total})
        if get and parts[0] == "pulls" and len(parts) == 2:
            return self.pull(int(parts[1]))
        if get and parts[0] == "contents":
            return self.contents("/".join(parts[1:]))
        if request.method == "POST" and below.startswith("actions/workflows/") and below.endswith("/dispatches"):
            return self.dispatch(below[len("actions/workflows/"):-len("/dispatches")], request)
        if self.version >= RUNS_API and get and below == "actions/runs":
            return self.list_runs(query)
        if self.version >= JOBS_API:
            return self.newer_actions(request.method, parts, query, request.headers)
        return not_found()

    def page_of(self, records, query):
        """db.FindAndCount (models/db/list.go): `limit` is capped (services/convert/utils.go,
        ToCorrectPageSize) and applies only together with a `page` of 1 or more; without one
        every match comes back. Returns (public records, total_count)."""
        limit, page = int(query.get("limit", 0) or 0), int(query.get("page", 0) or 0)
        limit = 30 if limit <= 0 else min(limit, self.max_response_items)
        chosen = records[(page - 1) * limit:page * limit] if page >= 1 else records
        return [public(record) for record in chosen], len(records)

    def list_runs(self, query):
        """routers/api/v1/repo/action.go, ListActionRuns. Before v15 it finds with FindRunJobOptions
        (models/actions/run_job_list.go): no ref or workflow_id filter and no order, which the
        stand-in answers oldest first; from v15 FindRunOptions (models/actions/run_list.go) also
        filters by ref and workflow_id and orders by id DESC."""
        with self.lock:
            runs = list(self.runs)
        if "run_number" in query and int(query["run_number"]) > 0:
            runs = [run for run in runs if run["index_in_repo"] == int(query["run_number"])]
        if "event" in query:
            runs = [run for run in runs if run["event"] == query["event"]]
        if "status" in query:
            runs = [run for run in runs if run["status"] == query["status"]]
        if "head_sha" in query:
            runs = [run for run in runs if run["commit_sha"] == query["head_sha"]]
        if self.version >= REF_FILTER:
            if query.get("ref"):
                runs = [run for run in runs if run["_ref"] == query["ref"]]
            if query.get("workflow_id"):
                runs = [run for run in runs if run["workflow_id"] == query["workflow_id"]]
            runs.sort(key=lambda run: run["id"], reverse=True)
        else:
            runs.sort(key=lambda run: run["id"])
        chosen, total = self.page_of(runs, query)
        return json_reply(200, {"workflow_runs": chosen, "total_count": total})

    def pull(self, number):
        if number not in self.pulls:
            return not_found()
        head = self.pulls[number]
        return json_reply(200, {"id": 900 + number, "number": number, "state": "open", "title": "t",
                                "head": {"label": head, "ref": head, "sha": "ab" * 20, "repo_id": 3},
                                "base": {"label": "main", "ref": "main", "sha": "cd" * 20, "repo_id": 3}})

    def contents(self, folder):
        if folder not in self.workflow_folders:
            return json_reply(404, {"message": "GetContentsOrList", "url": SWAGGER_URL,
                                    "errors": [f"object does not exist [id: , rel_path: {folder.split('/')[0]}]"]})
        return json_reply(200, [self.content_entry(folder, name) for name in self.workflow_folders[folder]])

    def dispatch(self, workflow, request):
        """DispatchWorkflow: 201 with {id, run_number, jobs} when return_run_info asks for it
        (since v11), else 204."""
        body = json.loads(request.body)
        with self.lock:
            self.dispatches.append(body)
        reply = self.on_dispatch(workflow, body) if self.on_dispatch else None
        if reply or self.dispatch_reply:
            return reply or self.dispatch_reply
        if body.get("return_run_info"):
            with self.lock:
                newest = max(self.runs, key=lambda run: run["id"], default=None)
            if newest is not None:
                return json_reply(201, {"id": newest["id"], "run_number": newest["index_in_repo"],
                                        "jobs": ["build"]})
        return 204, {}, b""

    # From v16: a run's jobs, a job's log, cancelling a run and artifacts.

    def newer_actions(self, method, parts, query, headers):
        if parts[:2] == ["actions", "runs"] and len(parts) == 4:
            run = self.run_by_id(parts[2])
            if run is None:
                return api_error(404, "action run does not exist")
            if method == "GET" and parts[3] == "jobs":
                return json_reply(200, self.jobs_of(run))
            if method == "POST" and parts[3] == "cancel":
                self.cancel(run)
                return 204, {}, b""
            if method == "GET" and parts[3] == "artifacts":
                with self.lock:
                    entries = [self.artifact_entry(a) for a in self.artifacts if a["run_id"] == run["id"]]
                return json_reply(200, entries, {"X-Total-Count": str(len(entries))})
        if method == "GET" and parts[:2] == ["actions", "jobs"] and len(parts) == 4 and parts[3] == "logs":
            return self.job_log(int(parts[2]), query.get("attempt"), headers.get("Range"))
        if method == "GET" and parts[:2] == ["actions", "artifacts"] and len(parts) == 4 and parts[3] == "zip":
            with self.lock:
                found = [a for a in self.artifacts if str(a["id"]) == parts[2]]
            if not found:
                return api_error(404, "artifact does not exist")
            return 200, {"Content-Type": "application/zip"}, found[0]["data"]
        return not_found()

    def run_by_id(self, text):
        with self.lock:
            return next((run for run in self.runs if str(run["id"]) == text), None)

    def jobs(self, run):
        """The run's jobs, one per task name, each pointing at its newest task (its latest attempt);
        a job's id is fixed by its first task."""
        with self.lock:
            tasks = sorted((t for t in self.tasks if t["run_number"] == run["index_in_repo"]), key=lambda t: t["id"])
        jobs = {}
        for task in tasks:
            job = jobs.setdefault(task["name"], {"id": JOB_ID_BASE + task["id"], "tasks": []})
            job["tasks"].append(task)
        return jobs.values()

    def jobs_of(self, run):
        """ListActionRunJobs: a bare array (services/convert/action.go, ToActionRunJob)."""
        return [{"id": job["id"], "run_id": run["id"], "attempt": len(job["tasks"]), "handle": f"h{job['id']}",
                 "repo_id": 3, "owner_id": 2, "name": job["tasks"][-1]["name"], "needs": [],
                 "runs_on": ["docker"], "task_id": job["tasks"][-1]["id"], "status": job["tasks"][-1]["status"]}
                for job in self.jobs(run)]

    def job_log(self, job_id, attempt, byte_range):
        """GetActionJobLogs (services/actions/job_logs.go, OpenJobLogReader): the job's latest
        task, or the one of `attempt`; 404 before it ran or when its log is gone. Served with
        http.ServeContent: a Range of one span gives 206, one that starts past the end 416."""
        with self.lock:
            runs = list(self.runs)
        for run in runs:
            for job in self.jobs(run):
                if job["id"] != job_id:
                    continue
                index = int(attempt) - 1 if attempt else len(job["tasks"]) - 1
                if not 0 <= index < len(job["tasks"]) or job["tasks"][index]["id"] not in self.logs:
                    return api_error(404, "logs have expired")
                log = self.logs[job["tasks"][index]["id"]]
                return self.ranged(log, byte_range)
        return api_error(404, "action run job does not exist")

    @staticmethod
    def ranged(data, byte_range):
        headers = {"Content-Type": "text/plain; charset=utf-8", "Accept-Ranges": "bytes"}
        if not byte_range or not byte_range.startswith("bytes="):
            return 200, headers, data
        first, _, last = byte_range[len("bytes="):].partition("-")
        first = int(first)
        if first >= len(data):
            return 416, {"Content-Type": "text/plain; charset=utf-8", "Content-Range": f"bytes */{len(data)}"}, \
                b"invalid range: failed to overlap\n"
        last = min(int(last) if last else len(data) - 1, len(data) - 1)
        headers["Content-Range"] = f"bytes {first}-{last}/{len(data)}"
        return 206, headers, data[first:last + 1]

    def cancel(self, run):
        with self.lock:
            for task in self.tasks:
                if task["run_number"] == run["index_in_repo"] and task["status"] in ("waiting", "running", "blocked"):
                    task["status"] = "cancelled"
            if run["status"] in ("waiting", "running", "blocked"):
                run["status"] = "cancelled"

    @staticmethod
    def artifact_entry(artifact):
        """services/convert/action.go, ToActionArtifact."""
        return {"id": artifact["id"], "name": artifact["name"], "size_in_bytes": len(artifact["data"]),
                "archive_download_url": f"https://forgejo.test/api/v1/repos/{REPO}/actions/artifacts/"
                                        f"{artifact['id']}/zip",
                "expired": False, "run_id": artifact["run_id"], "created_at": "2026-01-02T10:01:00Z",
                "updated_at": "2026-01-02T10:01:00Z", "expires_at": "2026-04-02T10:01:00Z"}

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

    @staticmethod
    def content_entry(folder, name):
        path = f"{folder}/{name}"
        return {"name": name, "path": path, "sha": "e3" * 20, "last_commit_sha": "f4" * 20,
                "type": "file", "size": 120, "encoding": None, "content": None, "target": None,
                "url": f"https://forgejo.test/api/v1/repos/{REPO}/contents/{path}?ref=main",
                "html_url": f"https://forgejo.test/{REPO}/src/branch/main/{path}",
                "git_url": "", "download_url": "", "submodule_git_url": None,
                "_links": {"self": "", "git": "", "html": ""}}
