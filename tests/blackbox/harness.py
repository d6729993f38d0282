"""Shared helpers for black-box tests: run the kelbo binary, stand-in HTTP peers on loopback."""

import http.server
import json
import os
import socket
import subprocess
import threading
import time

KELBO = os.environ.get("KELBO_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "kelbo")


def run_kelbo(*args, cwd=None, env=None, timeout=30, stdin=b""):
    """Runs kelbo to completion; returns (exit status, stdout bytes, stderr bytes)."""
    full_env = dict(os.environ)
    full_env.pop("FORGEJO_TOKEN", None)
    if env:
        full_env.update(env)
    done = subprocess.run([KELBO, *args], cwd=cwd, env=full_env, input=stdin,
                          capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_for_port(port, deadline_seconds=10.0):
    """Polls until something accepts connections on 127.0.0.1:port."""
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise TimeoutError(f"nothing listens on port {port}")


class RecordedRequest:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)


class StandInServer:
    """An HTTP server on 127.0.0.1 that records every request and answers through `responder`.

    responder(request) returns (status, headers dict, body bytes); the default answers 200.
    """

    def __init__(self, responder=None):
        self.requests = []
        self.lock = threading.Lock()
        self.responder = responder or (lambda request: (200, {}, b""))
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_one(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                request = RecordedRequest(self.command, self.path, dict(self.headers), body)
                with outer.lock:
                    outer.requests.append(request)
                status, headers, reply = outer.responder(request)
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            do_GET = do_POST = do_DELETE = do_PUT = handle_one

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def recorded(self):
        with self.lock:
            return list(self.requests)
