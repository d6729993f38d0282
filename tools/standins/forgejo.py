"""A stand-in for the Forgejo server's comment API, for tests, benchmarks and the demo. Loopback only.

POST /api/v1/repos/OWNER/NAME/issues/N/comments records the comment, prints it and answers
201 with the comment (its "id" counts up from 1). PATCH .../issues/comments/ID edits one and
POST .../issues/comments/ID/reactions reacts to one, as Forgejo answers them (see
_edit and _react). GET /comments lists every recorded comment as JSON ({"id",
"repo", "issue", "body" as created, "edits", "reactions", "authorization"}). GET /api/v1/user and the permission look-up answer as Forgejo does (see
user_answer and permission_answer below; tools/standins/FORGEJO_SOURCES.md names the source).

Run alone:  python3 -m standins forgejo [--port N]   (prints "forgejo listening on :N" first)
"""

import json
import re
import time

from standins.service import StandInServer, serve_until_interrupted

PERMISSION_PATH = re.compile(r"^/api/v1/repos/[^/]+/[^/]+/collaborators/([^/]+)/permission$")
COMMENT_PATH = re.compile(r"^/api/v1/repos/([^/]+/[^/]+)/issues/(-?\d+)/comments$")
EDIT_PATH = re.compile(r"^/api/v1/repos/[^/]+/[^/]+/issues/comments/(\d+)$")
REACTION_PATH = re.compile(r"^/api/v1/repos/[^/]+/[^/]+/issues/comments/(\d+)/reactions$")
# [ui] REACTIONS by default (modules/setting/ui.go); others are refused with 403.
ALLOWED_REACTIONS = ("+1", "-1", "laugh", "hooray", "confused", "heart", "rocket", "eyes")
NOT_FOUND = b'{"message":"not found"}\n'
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
        super().__init__(self.answer, port)

    def answer(self, request):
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
                "user": {"id": 1, "login": self.login or ""}, "original_author": "",
                "original_author_id": 0, "body": comment["current"], "assets": [],
                "created_at": "2026-12-18T12:00:00Z", "updated_at": "2026-12-18T12:00:00Z"}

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

    def add_comment(self, repo, issue, body, user="ana"):
        """A comment someone else wrote (a command to react to); returns its id."""
        with self.lock:
            comment = {"id": len(self.comments) + 1, "repo": repo, "issue": issue, "body": body,
                       "current": body, "edits": [], "reactions": [], "deleted": False,
                       "user": user, "raw": "", "authorization": ""}
            self.comments.append(comment)
            return comment["id"]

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
            comment = {"id": len(self.comments) + 1, "repo": repo, "issue": issue, "body": body,
                       "current": body, "edits": [], "reactions": [], "deleted": False,
                       "raw": raw.decode("utf-8", "replace"), "authorization": authorization}
            self.comments.append(comment)
        if self.echo:
            print(f"comment on {repo}#{issue}: {body}", flush=True)
        return comment

    def recorded(self):
        """The comments received so far (not the raw requests)."""
        with self.lock:
            return [dict(comment) for comment in self.comments if comment.get("user") is None]


def main():
    return serve_until_interrupted(__doc__.splitlines()[0], "forgejo", StandInForgejo)

