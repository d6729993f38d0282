"""Helpers to run a kelbo dispatcher against stand-in peers on 127.0.0.1 (tests and demo).

DispatcherProcess runs `kelbo dispatcher run` and collects its log lines; StandInSlot is a slot
wakeup listener whose health and wakeup replies are settable.
"""

import http.client
import http.server
import json
import os
import re
import socket
import subprocess
import threading
import time

from stand_in_service import StandInService

DATE_PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def request(port, method, path, body=None, headers=None, timeout=30):
    """One HTTP exchange with 127.0.0.1:port; returns (status, headers dict, body bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        if isinstance(body, str):
            body = body.encode()
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def wait_until(condition, deadline_seconds=15.0, message="condition"):
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise TimeoutError(f"timed out waiting for {message}")


class DispatcherProcess:
    """`kelbo dispatcher run` with the given slots (name -> base URL), listening on a free port."""

    def __init__(self, binary, relay_url, forgejo_url, slots, token="x", port=None,
                 extra_args=(), env=None, repo=None):
        self.port = port or free_port()
        args = [binary, "dispatcher", "run", "--relay", relay_url, "--forgejo-url", forgejo_url,
                "--port", str(self.port)]
        if token is not None:
            args += ["--forgejo-token", token]
        if repo:
            args += ["--repo", repo]
        for name, url in slots:
            args += ["--slot", f"{name}={url}"]
        args += list(extra_args)
        full_env = dict(os.environ)
        full_env.pop("FORGEJO_TOKEN", None)
        full_env.update(env or {})
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=full_env)
        self._lines = []
        self._raw = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    def _read_stderr(self):
        for raw in self.process.stderr:
            with self._lock:
                self._raw.append(raw)
                self._lines.append(DATE_PREFIX.sub(b"", raw).rstrip(b"\n").decode("utf-8", "replace"))

    def lines(self):
        """Log lines so far, without their date and time prefix."""
        with self._lock:
            return list(self._lines)

    def raw_lines(self):
        with self._lock:
            return list(self._raw)

    def wait_for_line(self, text, deadline_seconds=15.0):
        return wait_until(lambda: text in self.lines(), deadline_seconds, f"log line {text!r}")

    def wait_until_listening(self, deadline_seconds=15.0):
        def ready():
            if self.process.poll() is not None:
                raise RuntimeError(f"dispatcher exited {self.process.returncode}: {self.lines()}")
            if f"dispatcher: listening on :{self.port}" not in self.lines():
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                return False
        wait_until(ready, deadline_seconds, "the dispatcher to listen")
        return self

    def request(self, method, path, body=None, headers=None, timeout=30):
        return request(self.port, method, path, body, headers, timeout)

    def post_event(self, **event):
        status, _, body = self.request("POST", "/wakeup", json.dumps(event))
        return status, body

    def stop(self, signal_number=15, timeout=30):
        if self.process.poll() is None:
            self.process.send_signal(signal_number)
        code = self.process.wait(timeout)
        self._reader.join(5)
        return code

    def kill(self):
        """Ends the process if it still runs and closes its pipes (for cleanups)."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self._reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()


class Journal:
    """One ordered record of what every slot received, and of the releases a test sends."""

    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []  # (slot name, body or RELEASE)

    RELEASE = "(release)"

    def add(self, slot, body):
        with self.lock:
            self.entries.append((slot, body))

    def violations(self):
        """Dispatches of a new issue to a slot that holds another one, and issues held by two
        slots. A release is journaled before it is sent and lands some time later, so each
        release journaled for a slot excuses one change of issue on it."""
        holds, releases, found = {}, {}, []
        for slot, body in list(self.entries):
            if body == self.RELEASE:
                releases[slot] = releases.get(slot, 0) + 1
                continue
            message = json.loads(body)
            if message.get("event") == "stop":
                holds.pop(slot, None)
            elif message.get("event") == "dispatch":
                issue = (message["repo"], message["issue"])
                if holds.get(slot) == issue:
                    continue  # a follow-up
                if slot in holds:
                    if releases.get(slot, 0) > 0:
                        releases[slot] -= 1
                    else:
                        found.append(f"{slot} got {issue} while holding {holds[slot]}")
                for other, held in holds.items():
                    if other != slot and held == issue and not releases.get(other, 0):
                        found.append(f"{slot} got {issue} held by {other}")
                holds[slot] = issue
        return found


class StandInSlot(StandInService):
    """A slot's wakeup listener on 127.0.0.1. health: "ok" (names itself), "wrong" (names
    another slot), "empty" (200, no body), "204"; wakeup_status: the /wakeup reply status;
    delay: seconds to wait before every reply."""

    def __init__(self, name, health="ok", wakeup_status=200, delay=0.0, journal=None):
        self.name = name
        self.journal = journal
        self.health = health
        self.wakeup_status = wakeup_status
        self.delay = delay
        self.lock = threading.Lock()
        self.events = []  # ("wakeup", body) and ("healthz", "") in order of answer
        self.arrivals = 0  # requests that have arrived, answered or not
        self.release = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with outer.lock:
                    outer.arrivals += 1
                if outer.delay:
                    outer.release.wait(outer.delay)
                status, reply, kind = 404, b"404 page not found\n", None
                if self.path == "/healthz":
                    kind = "healthz"
                    status, reply = outer._health_reply()
                elif self.path == "/wakeup" and self.command == "POST":
                    kind = "wakeup"
                    status, reply = outer.wakeup_status, b""
                if kind:
                    with outer.lock:
                        outer.events.append((kind, body.decode("utf-8", "replace")))
                    if outer.journal is not None and kind == "wakeup":
                        outer.journal.add(outer.name, body.decode("utf-8", "replace"))
                self.send_response(status)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            do_GET = do_POST = handle_any

            def log_message(self, *args):
                pass

        self.listen(Handler)

    def _health_reply(self):
        if self.health == "ok":
            return 200, json.dumps({"slot": self.name, "status": "ok"}).encode() + b"\n"
        if self.health == "wrong":
            return 200, json.dumps({"slot": self.name + "-other", "status": "ok"}).encode() + b"\n"
        if self.health == "empty":
            return 200, b""
        return int(self.health), b""

    def events_seen(self):
        with self.lock:
            return self.arrivals

    def messages(self):
        """Bodies received on /wakeup, in order."""
        with self.lock:
            return [body for kind, body in self.events if kind == "wakeup"]

    def stop(self):
        self.release.set()
        super().stop()
