"""A stand-in for the Forgejo server's comment API, for tests, benchmarks and the demo. Loopback only.

POST /api/v1/repos/OWNER/NAME/issues/N/comments records the comment, prints it and answers
201. GET /comments lists every recorded comment as JSON ({"repo", "issue", "body",
"authorization"}). GET /api/v1/user names the account `login` (404 when it is None); GET
/api/v1/repos/OWNER/NAME/collaborators/USER/permission answers from `permissions` (login ->
permission, or an HTTP status as an int; 404 for anyone else) and counts the look-ups.

Run alone:  python3 -m standins forgejo [--port N]   (prints "forgejo listening on :N" first)
"""

import json
import re
import time

from standins.service import StandInServer, serve_until_interrupted

PERMISSION_PATH = re.compile(r"^/api/v1/repos/[^/]+/[^/]+/collaborators/([^/]+)/permission$")
COMMENT_PATH = re.compile(r"^/api/v1/repos/([^/]+/[^/]+)/issues/(-?\d+)/comments$")
NOT_FOUND = b'{"message":"not found"}\n'


class StandInForgejo(StandInServer):
    """Records comments; status and delay of the replies are settable while it runs."""

    def __init__(self, port=0, status=201, delay=0.0, echo=False, login="kelbo-bot"):
        self.comments = []
        self.login = login
        self.permissions = {}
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
        if request.method == "GET" and request.path == "/api/v1/user" and self.login is not None:
            return self._reply(200, json.dumps({"id": 1, "login": self.login}).encode())
        match = PERMISSION_PATH.match(request.path)
        if request.method == "GET" and match:
            return self._permission(match.group(1))
        if request.method == "GET" and request.path == "/comments":
            with self.lock:
                return self._reply(200, json.dumps(self.comments).encode())
        return self._reply(404, NOT_FOUND)

    def _permission(self, user):
        with self.lock:
            self.permission_lookups.append(user)
            answer = self.permissions.get(user)
        if answer is None:
            return self._reply(404, NOT_FOUND)
        if isinstance(answer, int):
            return self._reply(answer, b'{"message":"refused"}\n')
        return self._reply(200, json.dumps({"permission": answer, "role_name": answer}).encode())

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

