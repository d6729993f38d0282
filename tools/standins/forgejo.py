"""A stand-in for the Forgejo server's comment API, for tests, benchmarks and the demo. Loopback only.

POST /api/v1/repos/OWNER/NAME/issues/N/comments records the comment, prints it and answers
201. GET /comments lists every recorded comment as JSON ({"repo", "issue", "body",
"authorization"}). GET /api/v1/user and the permission look-up answer as Forgejo does (see
user_answer and permission_answer below; tools/standins/FORGEJO_SOURCES.md names the source).
The repository's comments (GET …/issues/comments, paged), an issue (GET …/issues/N) and a pull
request (GET …/pulls/N) are read from what add_issue, add_comment, edit_comment and close_pull
set up, and from the comments posted; listing_status makes the comment listing fail.

Run alone:  python3 -m standins forgejo [--port N]   (prints "forgejo listening on :N" first)
"""

import datetime
import json
import re
import time
import urllib.parse

from standins.service import StandInServer, serve_until_interrupted

PERMISSION_PATH = re.compile(r"^/api/v1/repos/[^/]+/[^/]+/collaborators/([^/]+)/permission$")
COMMENT_PATH = re.compile(r"^/api/v1/repos/([^/]+/[^/]+)/issues/(-?\d+)/comments$")
NOT_FOUND = b'{"message":"not found"}\n'
REPO_COMMENTS_PATH = re.compile(r"^/api/v1/repos/([^/]+/[^/]+)/issues/comments$")
ISSUE_PATH = re.compile(r"^/api/v1/repos/([^/]+/[^/]+)/issues/(\d+)$")
PULL_PATH = re.compile(r"^/api/v1/repos/([^/]+/[^/]+)/pulls/(\d+)$")
WEB_URL = "https://forgejo.test"
# [api] DEFAULT_PAGING_NUM and MAX_RESPONSE_ITEMS (modules/setting/api.go).
DEFAULT_PAGE_SIZE = 30
MAX_PAGE_SIZE = 50
SWAGGER_URL = "https://forgejo.test/api/swagger"
# ctx.Error's texts (routers/api/v1/api.go, routers/api/v1/repo/collaborators.go).
TOKEN_REQUIRED = "token is required"
NO_USER_SCOPE = "token does not have at least one of required scope(s): [read:user]"
NOT_REPO_ADMIN = ("Only admins can query all permissions, repo admins can query all repo permissions, "
                  "collaborators can query only their own")


def api_error(status, message):
    """Forgejo's error body: compact JSON, one line break at the end (services/context/api.go)."""
    return json.dumps({"message": message, "url": SWAGGER_URL}, separators=(",", ":")).encode() + b"\n"


class StandInForgejo(StandInServer):
    """Records comments; status and delay of the replies are settable while it runs."""

    def __init__(self, port=0, status=201, delay=0.0, echo=False, login="kelbo-bot"):
        self.comments = []
        # The token's account; None: no valid token, which Forgejo answers with 401.
        self.login = login
        self.user_scope = True  # the token may read its account (scope read:user); else 403
        # What the token may do on the repository: a repository admin may ask after anyone,
        # others only after themselves (403).
        self.repo_admin = True
        # login -> permission (none, read, write, admin, owner), or an HTTP status as an int.
        self.permissions = {}
        # Accounts that exist without being named in permissions: their permission is
        # outside_permission ("none" on a private repository, "read" on a public one). Anyone
        # else does not exist (404).
        self.users = set()
        self.outside_permission = "none"
        self.permission_lookups = []
        self.status = status
        self.delay = delay
        self.echo = echo
        self._init_issues()
        super().__init__(self.answer, port)

    def answer(self, request):
        if request.method == "GET":
            issue_answer = self._issue_reads(request)
            if issue_answer is not None:
                return issue_answer
        if request.method == "POST":
            match = COMMENT_PATH.match(request.path)
            if not match:
                return self._reply(404, NOT_FOUND)
            self._record(match.group(1), int(match.group(2)), request.body,
                         request.headers.get("Authorization", ""))
            if self.delay:
                time.sleep(self.delay)
            return self._reply(self.status, b'{"id":1}' if self.status < 300 else b'{"message":"refused"}\n')
        if request.method == "GET" and request.path == "/api/v1/user":
            return self._user()
        match = PERMISSION_PATH.match(request.path)
        if request.method == "GET" and match:
            return self._permission(match.group(1))
        if request.method == "GET" and request.path == "/comments":
            with self.lock:
                return self._reply(200, json.dumps(self.comments).encode())
        return self._reply(404, NOT_FOUND)

    def _user(self):
        """GET /user: reqToken() answers 401 without a valid token, the scope check 403."""
        if self.login is None:
            return self._reply(401, api_error(401, TOKEN_REQUIRED))
        if not self.user_scope:
            return self._reply(403, api_error(403, NO_USER_SCOPE))
        return self._reply(200, json.dumps({"id": 1, "login": self.login}).encode())

    def _permission(self, user):
        """GetRepoPermissions: 404 for no such account, 403 unless the token is a repository
        admin or asks after itself, else 200 with the account's permission."""
        with self.lock:
            self.permission_lookups.append(user)
            answer = self.permissions.get(user)
            exists = answer is not None or user in self.users or user == self.login
        if isinstance(answer, int):
            return self._reply(answer, b'{"message":"refused"}\n')
        if self.login is None:
            return self._reply(401, api_error(401, TOKEN_REQUIRED))
        if not exists:
            return self._reply(404, api_error(404, f"user does not exist [uid: 0, name: {user}]"))
        if not self.repo_admin and user != self.login:
            return self._reply(403, api_error(403, NOT_REPO_ADMIN))
        permission = answer or self.outside_permission
        return self._reply(200, json.dumps({"permission": permission, "role_name": permission,
                                            "user": {"id": 7, "login": user}}).encode())

    @staticmethod
    def _reply(status, body):
        return status, {"Content-Type": "application/json"}, body

    def _record(self, repo, issue, raw, authorization):
        try:
            body = json.loads(raw)["body"]
        except (ValueError, KeyError, TypeError):
            body = None
        comment = {"repo": repo, "issue": issue, "body": body, "raw": raw.decode("utf-8", "replace"),
                   "authorization": authorization}
        with self.lock:
            self.comments.append(comment)
            if self.status < 300 and body is not None:
                self._store_comment(issue, self.login or "", body, None, None, None)
        if self.echo:
            print(f"comment on {repo}#{issue}: {body}", flush=True)

    def recorded(self):
        """The comments received so far (not the raw requests)."""
        with self.lock:
            return list(self.comments)

    # The repository's issues, pull requests and comments, for the sweep's reads. Times are
    # whole seconds (timeutil.TimeStamp), written in UTC.

    def _init_issues(self):
        self.issue_comments = {}  # id -> {"issue", "user", "body", "created", "updated"}
        self.issues = {}  # number -> {"title", "pull", "state", "merged"}
        self.next_comment_id = 1000
        self.listing_status = None  # an int: GET …/issues/comments answers it, as a failure
        self.api_reads = []  # the path of every issue, pull request and comment listing read
        self.api_read_times = []  # when each of them came in (time.monotonic())

    def add_issue(self, number, title="", pull=False, state="open", merged=False):
        with self.lock:
            self.issues[number] = {"title": title or f"Issue {number}", "pull": pull,
                                   "state": state, "merged": merged}

    def close_pull(self, number, merged=False):
        with self.lock:
            self.issues[number].update(state="closed", merged=merged)

    def add_comment(self, issue, user, body, comment_id=None, created=None, updated=None):
        """A comment written on Forgejo (no webhook is sent); created/updated are Unix times,
        now by default. Returns its id."""
        with self.lock:
            return self._store_comment(issue, user, body, comment_id, created, updated)

    def edit_comment(self, comment_id, body, updated=None):
        with self.lock:
            comment = self.issue_comments[comment_id]
            comment["body"] = body
            comment["updated"] = int(updated if updated is not None else time.time())

    def _store_comment(self, issue, user, body, comment_id, created, updated):
        if comment_id is None:
            self.next_comment_id += 1
            comment_id = self.next_comment_id
        self.next_comment_id = max(self.next_comment_id, comment_id)
        created = int(created if created is not None else time.time())
        self.issues.setdefault(issue, {"title": f"Issue {issue}", "pull": False, "state": "open",
                                       "merged": False})
        self.issue_comments[comment_id] = {"issue": issue, "user": user, "body": body,
                                           "created": created,
                                           "updated": int(updated if updated is not None else created)}
        return comment_id

    def _issue_reads(self, request):
        """GET …/issues/comments, …/issues/{n} and …/pulls/{n}, or None for another path."""
        url = urllib.parse.urlsplit(request.path)
        for pattern, read in ((REPO_COMMENTS_PATH, self._list_comments), (ISSUE_PATH, self._issue),
                              (PULL_PATH, self._pull)):
            match = pattern.match(url.path)
            if match:
                with self.lock:
                    self.api_reads.append(request.path)
                    self.api_read_times.append(time.monotonic())
                return read(match, urllib.parse.parse_qs(url.query))
        return None

    def _list_comments(self, match, query):
        """ListRepoIssueComments: since/before on the update time, inclusive (422 when not
        RFC 3339); oldest created first, then by id; page and limit only with page >= 1;
        X-Total-Count counts every match."""
        if self.listing_status is not None:
            return self._reply(self.listing_status, api_error(self.listing_status, "FindComments"))
        bounds = {}
        for name in ("since", "before"):
            value = query.get(name, [""])[0].strip()
            if value:
                try:
                    bounds[name] = int(datetime.datetime.fromisoformat(value.replace("Z", "+00:00")).timestamp())
                except ValueError:
                    return self._reply(422, api_error(422, f"parsing time {value!r}"))
        with self.lock:
            found = [(c["created"], cid, dict(c)) for cid, c in self.issue_comments.items()
                     if c["updated"] >= bounds.get("since", 0)
                     and ("before" not in bounds or c["updated"] <= bounds["before"])]
            issues = {number: dict(issue) for number, issue in self.issues.items()}
        found.sort(key=lambda entry: (entry[0], entry[1]))
        total = len(found)
        page = _int_or_zero(query.get("page", ["0"])[0])
        if page > 0:
            limit = _int_or_zero(query.get("limit", ["0"])[0])
            limit = DEFAULT_PAGE_SIZE if limit <= 0 else min(limit, MAX_PAGE_SIZE)
            found = found[(page - 1) * limit:page * limit]
        repo = match.group(1)
        body = json.dumps([self._comment_record(repo, cid, c, issues[c["issue"]])
                           for _, cid, c in found]).encode()
        return 200, {"Content-Type": "application/json", "X-Total-Count": str(total)}, body

    @staticmethod
    def _comment_record(repo, comment_id, comment, issue):
        """ToAPIComment: issue_url for an issue's comment, pull_request_url for a pull request's."""
        web = f"{WEB_URL}/{repo}/{'pulls' if issue['pull'] else 'issues'}/{comment['issue']}"
        return {"id": comment_id, "html_url": f"{web}#issuecomment-{comment_id}",
                "pull_request_url": web if issue["pull"] else "",
                "issue_url": "" if issue["pull"] else web,
                "user": {"id": 7, "login": comment["user"]}, "original_author": "",
                "original_author_id": 0, "body": comment["body"], "assets": [],
                "created_at": _utc(comment["created"]), "updated_at": _utc(comment["updated"])}

    def _issue(self, match, _query):
        """GetIssue: pull requests are issues too, with a pull_request record."""
        number = int(match.group(2))
        with self.lock:
            issue = dict(self.issues[number]) if number in self.issues else None
        if issue is None:
            return self._reply(404, api_error(404, "issue does not exist"))
        pull = None
        if issue["pull"]:
            pull = {"merged": issue["merged"], "merged_at": None, "draft": False,
                    "html_url": f"{WEB_URL}/{match.group(1)}/pulls/{number}"}
        return self._reply(200, json.dumps({"id": number + 500, "number": number,
                                            "title": issue["title"], "state": issue["state"],
                                            "pull_request": pull}).encode())

    def _pull(self, match, _query):
        """GetPullRequest: 404 for a number that is not a pull request."""
        number = int(match.group(2))
        with self.lock:
            issue = dict(self.issues.get(number) or {"pull": False})
        if not issue["pull"]:
            return self._reply(404, api_error(404, "pull request does not exist"))
        return self._reply(200, json.dumps({"id": number + 900, "number": number,
                                            "title": issue["title"], "state": issue["state"],
                                            "merged": issue["merged"]}).encode())


def _int_or_zero(text):
    try:
        return int(text)
    except ValueError:
        return 0


def _utc(unix_seconds):
    return datetime.datetime.fromtimestamp(unix_seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def main():
    return serve_until_interrupted(__doc__.splitlines()[0], "forgejo", StandInForgejo)

