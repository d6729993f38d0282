"""A stand-in for the Forgejo server's comment API, for tests, benchmarks and the demo. Loopback only.

POST /api/v1/repos/OWNER/NAME/issues/N/comments records the comment, prints it and answers
201. GET /comments lists every recorded comment as JSON ({"repo", "issue", "body",
"authorization"}). GET /api/v1/user and the permission look-up answer as Forgejo does (see
user_answer and permission_answer below; tools/standins/FORGEJO_SOURCES.md names the source).

Run alone:  python3 -m standins forgejo [--port N]   (prints "forgejo listening on :N" first)
"""

import json
import re
import time

from standins.service import StandInServer, serve_until_interrupted

PERMISSION_PATH = re.compile(r"^/api/v1/repos/[^/]+/[^/]+/collaborators/([^/]+)/permission$")
COMMENT_PATH = re.compile(r"^/api/v1/repos/([^/]+/[^/]+)/issues/(-?\d+)/comments$")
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
        self.echo = echo
        super().__init__(self.answer, port)

    def answer(self, request):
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
        if self.echo:
            print(f"comment on {repo}#{issue}: {body}", flush=True)

    def recorded(self):
        """The comments received so far (not the raw requests)."""
        with self.lock:
            return list(self.comments)


def main():
    return serve_until_interrupted(__doc__.splitlines()[0], "forgejo", StandInForgejo)

