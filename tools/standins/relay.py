"""A stand-in for the webhook relay, for tests, benchmarks and the demo. Loopback only.

It records POST and DELETE on /register, and delivers events on request: POST /deliver with
a wakeupEvent body sends that body to every matching registration. A registered URL is never
contacted at its own host: only its port and path are used, on 127.0.0.1.

Also: GET /registrations (the live registrations), GET /calls (every register call so far).

Run alone:  python3 -m standins relay [--port N]   (prints "relay listening on :N" first)
"""

import http.client
import json
import threading
import urllib.parse

from standins.service import StandInServer, serve_until_interrupted

NOT_FOUND = (404, {"Content-Type": "text/plain"}, b"404 page not found\n")


def json_reply(status, body=b""):
    return status, {"Content-Type": "application/json"}, body


class StandInRelay(StandInServer):
    """The relay on 127.0.0.1; use as a context manager or call start()/stop()."""

    def __init__(self, port=0, register_status=201, deregister_status=204, deregister_delay=0.0,
                 echo=False):
        self.registrations = []  # live, in order of arrival
        self.calls = []  # (method, body text) for every /register call
        self.register_status = register_status
        self.deregister_status = deregister_status
        self.deregister_delay = deregister_delay
        self.echo = echo
        self.release = threading.Event()
        super().__init__(self.answer, port)

    def answer(self, request):
        if request.path == "/register" and request.method in ("POST", "DELETE"):
            self._register(request.method, request.body)
            if request.method == "POST":
                return json_reply(self.register_status)
            if self.deregister_delay:
                self.release.wait(self.deregister_delay)
            return json_reply(self.deregister_status)
        if request.method == "POST" and request.path == "/deliver":
            return json_reply(200, json.dumps(self.deliver(request.body)).encode())
        if request.method == "GET" and request.path in ("/registrations", "/calls"):
            with self.lock:
                if request.path == "/registrations":
                    data = list(self.registrations)
                else:
                    data = [{"method": m, "body": b} for m, b in self.calls]
            return json_reply(200, json.dumps(data).encode())
        return NOT_FOUND

    def _register(self, method, raw):
        try:
            body = json.loads(raw)
        except ValueError:
            body = {"invalid": raw.decode("utf-8", "replace")}
        with self.lock:
            self.calls.append((method, raw.decode("utf-8", "replace")))
            if method == "POST":
                self.registrations.append(body)
            elif body in self.registrations:
                self.registrations.remove(body)
        if self.echo:
            print(f"{method} /register {raw.decode('utf-8', 'replace')}", flush=True)

    def deliver(self, raw_event):
        """Posts the event to every matching registration; returns [[url, status], ...]."""
        event = json.loads(raw_event)
        with self.lock:
            targets = [r for r in self.registrations if self._matches(r, event)]
        results = []
        for registration in targets:
            results.append([registration["url"], post_to_loopback(registration["url"], raw_event)])
        if self.echo:
            print(f"delivered {event.get('event')} to {len(results)} listener(s)", flush=True)
        return results

    @staticmethod
    def _matches(registration, event):
        if registration.get("repo") != event.get("repo"):
            return False
        issue, branch = registration.get("issue", 0), registration.get("branch", "")
        if not issue and not branch:
            return True
        return (issue and issue == event.get("issue")) or (branch and branch == event.get("branch"))

    def register_calls(self):
        with self.lock:
            return list(self.calls)

    def stop(self):
        self.release.set()
        super().stop()


def post_to_loopback(url, body, timeout=30):
    """POSTs body to the port and path of url, always on 127.0.0.1; returns the status or -1."""
    parts = urllib.parse.urlsplit(url)
    path = parts.path or "/"
    if parts.query:
        path += "?" + parts.query
    connection = http.client.HTTPConnection("127.0.0.1", parts.port or 80, timeout=timeout)
    try:
        connection.request("POST", path, body=body, headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        response.read()
        return response.status
    except OSError:
        return -1
    finally:
        connection.close()


def main():
    return serve_until_interrupted(__doc__.splitlines()[0], "relay", StandInRelay)

