"""A stand-in for the Forgejo server's comment API, for tests, benchmarks and the demo. Loopback only.

POST /api/v1/repos/OWNER/NAME/issues/N/comments records the comment, prints it and answers
201 with the comment (its "id" counts up from 1). PATCH .../issues/comments/ID edits one and
POST .../issues/comments/ID/reactions reacts to one, as Forgejo answers them (see
_edit and _react). GET /comments lists every recorded comment as JSON ({"id",
"repo", "issue", "body" as created, "edits", "reactions", "authorization"}). GET /api/v1/user and the permission look-up answer as Forgejo does (see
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
EDIT_PATH = re.compile(r"^/api/v1/repos/[^/]+/[^/]+/issues/comments/(\d+)$")
REACTION_PATH = re.compile(r"^/api/v1/repos/[^/]+/[^/]+/issues/comments/(\d+)/reactions$")
# [ui] REACTIONS by default (modules/setting/ui.go); others are refused with 403.
ALLOWED_REACTIONS = ("+1", "-1", "laugh", "hooray", "confused", "heart", "rocket", "eyes")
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
        # False: the token may not edit the dispatcher's comments (PATCH answers 403).
        self.may_edit = True
        self.echo = echo
        self._init_issues()
        super().__init__(self.answer, port)

    def answer(self, request):
        if request.method == "GET":
            issue_answer = self._issue_reads(request)
            if issue_answer is not None:
                return issue_answer
        match = EDIT_PATH.match(request.path)
        if request.method == "PATCH" and match:
            return self._edit(int(match.group(1)), request.body)
        match = REACTION_PATH.match(request.path)
        if request.method == "POST" and match:
            return self._react(int(match.group(1)), request.body)
        if request.method == "POST":
            match = COMMENT_PATH.match(request.path)
            if not match:
                return self._reply(404, NOT_FOUND)
            comment = self._record(match.group(1), int(match.group(2)), request.body,
                                   request.headers.get("Authorization", ""))
            if self.delay:
                time.sleep(self.delay)
            if self.status >= 300:
                return self._reply(self.status, b'{"message":"refused"}\n')
            return self._reply(self.status, json.dumps(self._api_comment(comment)).encode())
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

    def _api_comment(self, comment):
        """convert.ToAPIComment (services/convert/issue_comment.go), with the current body."""
        html_url = f"https://forgejo.test/{comment['repo']}/issues/{comment['issue']}"
        return {"id": comment["id"], "html_url": f"{html_url}#issuecomment-{comment['id']}",
                "pull_request_url": "", "issue_url": html_url,
                "user": {"id": 1, "login": comment["user"] or self.login or ""},
                "original_author": "", "original_author_id": 0, "body": comment["current"],
                "assets": [], "created_at": _utc(comment["created"]),
                "updated_at": _utc(comment["updated"])}

    def _live_comment(self, comment_id):
        for comment in self.comments:
            if comment["id"] == comment_id and not comment["deleted"]:
                return comment
        return None

    def _comment_not_found(self, comment_id):
        """commentAssignment (routers/api/v1/api.go): ctx.NotFound(ErrCommentNotExist)."""
        return self._reply(404, json.dumps({
            "message": "The target couldn't be found.", "url": SWAGGER_URL,
            "errors": [f"comment does not exist [id: {comment_id}, issue_id: 0]"]}).encode() + b"\n")

    def _edit(self, comment_id, raw):
        """editIssueComment (routers/api/v1/repo/issue_comment.go): 404 for a comment that does
        not exist, 403 with an empty body without the right to edit, else 200 with the comment."""
        with self.lock:
            comment = self._live_comment(comment_id)
            if comment is None:
                return self._comment_not_found(comment_id)
            if not self.may_edit:
                return 403, {}, b""
            try:
                body = json.loads(raw)["body"]
            except (ValueError, KeyError, TypeError):
                return self._reply(422, api_error(422, "invalid body"))
            comment["current"] = body
            comment["edits"].append(body)
            comment["updated"] = int(time.time())
            answer = self._api_comment(comment)
        if self.echo:
            print(f"comment {comment_id} edited: {body}", flush=True)
        return self._reply(200, json.dumps(answer).encode())

    def _react(self, comment_id, raw):
        """changeIssueCommentReaction (routers/api/v1/repo/issue_reaction.go): 201 with the new
        reaction, 200 with the one already there, 403 for a reaction not allowed."""
        with self.lock:
            comment = self._live_comment(comment_id)
            if comment is None:
                return self._comment_not_found(comment_id)
            try:
                content = json.loads(raw)["content"]
            except (ValueError, KeyError, TypeError):
                content = ""
            if content not in ALLOWED_REACTIONS:
                message = f"'{content}' is not an allowed reaction"
                return self._reply(403, api_error(403, message))
            status = 200 if content in comment["reactions"] else 201
            if status == 201:
                comment["reactions"].append(content)
        return self._reply(status, json.dumps({"user": {"id": 1, "login": self.login or ""},
                                               "content": content,
                                               "created_at": "2026-12-18T12:00:00Z"}).encode())

    def add_command(self, repo, issue, body, user="ana"):
        """A comment someone else wrote (a command to react to); returns its id."""
        with self.lock:
            return self._new_comment(repo, issue, body, user)["id"]

    def delete_comment(self, comment_id):
        """Deletes a comment as its page's delete button would."""
        with self.lock:
            for comment in self.comments:
                if comment["id"] == comment_id:
                    comment["deleted"] = True

    @staticmethod
    def _reply(status, body):
        return status, {"Content-Type": "application/json"}, body

    def _record(self, repo, issue, raw, authorization):
        try:
            body = json.loads(raw)["body"]
        except (ValueError, KeyError, TypeError):
            body = None
        with self.lock:
            comment = self._new_comment(repo, issue, body, None, listed=self.status < 300
                                        and body is not None)
            comment.update(raw=raw.decode("utf-8", "replace"), authorization=authorization)
        if self.echo:
            print(f"comment on {repo}#{issue}: {body}", flush=True)
        return comment

    def recorded(self):
        """The comments received so far (not the raw requests)."""
        with self.lock:
            return [dict(comment) for comment in self.comments if comment.get("user") is None]

    # The repository's issues, pull requests and comments, for the sweep's reads. Times are
    # whole seconds (timeutil.TimeStamp), written in UTC.

    def _init_issues(self):
        self.issues = {}  # number -> {"title", "pull", "state", "merged"}
        self.next_comment_id = 0  # comments of every kind share one sequence of ids, as on Forgejo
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

    def add_comment(self, issue, user, body, comment_id=None, created=None, updated=None,
                    repo="o/r"):
        """A comment written on Forgejo (no webhook is sent); created/updated are Unix times,
        now by default. Returns its id."""
        with self.lock:
            return self._new_comment(repo, issue, body, user, comment_id, created, updated)["id"]

    def edit_comment(self, comment_id, body, updated=None):
        with self.lock:
            comment = self._live_comment(comment_id)
            comment["body"] = comment["current"] = body
            comment["updated"] = int(updated if updated is not None else time.time())

    def _new_comment(self, repo, issue, body, user, comment_id=None, created=None, updated=None,
                     listed=True):
        """Stores a comment; user None is the token's account (the dispatcher). Only a listed
        comment is in the repository's comment listing (a refused post is not)."""
        if comment_id is None:
            comment_id = self.next_comment_id + 1
        self.next_comment_id = max(self.next_comment_id, comment_id)
        created = int(created if created is not None else time.time())
        self.issues.setdefault(issue, {"title": f"Issue {issue}", "pull": False, "state": "open",
                                       "merged": False})
        comment = {"id": comment_id, "repo": repo, "issue": issue, "body": body, "current": body,
                   "edits": [], "reactions": [], "deleted": False, "user": user, "raw": "",
                   "authorization": "", "created": created,
                   "updated": int(updated if updated is not None else created), "listed": listed}
        self.comments.append(comment)
        return comment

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
            found = [(c["created"], c["id"], dict(c)) for c in self.comments
                     if c["listed"] and not c["deleted"]
                     and c["updated"] >= bounds.get("since", 0)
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
        body = json.dumps([self._comment_record(repo, cid, c, issues[c["issue"]], self.login)
                           for _, cid, c in found]).encode()
        return 200, {"Content-Type": "application/json", "X-Total-Count": str(total)}, body

    @staticmethod
    def _comment_record(repo, comment_id, comment, issue, own_login):
        """ToAPIComment: issue_url for an issue's comment, pull_request_url for a pull request's."""
        web = f"{WEB_URL}/{repo}/{'pulls' if issue['pull'] else 'issues'}/{comment['issue']}"
        return {"id": comment_id, "html_url": f"{web}#issuecomment-{comment_id}",
                "pull_request_url": web if issue["pull"] else "",
                "issue_url": "" if issue["pull"] else web,
                "user": {"id": 7, "login": comment["user"] or own_login or ""},
                "original_author": "", "original_author_id": 0, "body": comment["current"],
                "assets": [],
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

