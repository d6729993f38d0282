#!/usr/bin/env python3
"""A stand-in for the Forgejo server's comment API, for tests and the demo. Loopback only.

POST /api/v1/repos/OWNER/NAME/issues/N/comments records the comment, prints it and answers
201. GET /comments lists every recorded comment as JSON ({"repo", "issue", "body",
"authorization"}).

Run alone:  tools/stand_in_forgejo.py [--port N]   (prints "forgejo listening on :N" first)
"""

import http.server
import json
import re
import sys
import threading
import time

from stand_in_service import StandInService, serve_until_interrupted

COMMENT_PATH = re.compile(r"^/api/v1/repos/([^/]+/[^/]+)/issues/(-?\d+)/comments$")


class StandInForgejo(StandInService):
    """Records comments; status and delay of the replies are settable while it runs."""

    def __init__(self, port=0, status=201, delay=0.0, echo=False):
        self.lock = threading.Lock()
        self.comments = []
        self.status = status
        self.delay = delay
        self.echo = echo
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _reply(self, status, body):
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                match = COMMENT_PATH.match(self.path)
                if not match:
                    self._reply(404, b'{"message":"not found"}\n')
                    return
                outer._record(match.group(1), int(match.group(2)), raw,
                              self.headers.get("Authorization", ""))
                if outer.delay:
                    time.sleep(outer.delay)
                self._reply(outer.status, b'{"id":1}' if outer.status < 300 else b'{"message":"refused"}\n')

            def do_GET(self):
                if self.path != "/comments":
                    self._reply(404, b'{"message":"not found"}\n')
                    return
                with outer.lock:
                    data = json.dumps(outer.comments).encode()
                self._reply(200, data)

            def log_message(self, *args):
                pass

        self.listen(Handler, port)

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
        with self.lock:
            return list(self.comments)


def main():
    return serve_until_interrupted(__doc__.splitlines()[0], "forgejo", StandInForgejo)


if __name__ == "__main__":
    sys.exit(main())
