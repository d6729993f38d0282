#!/usr/bin/env python3
"""A stand-in for the webhook relay, for tests and the demo. Loopback only.

It records POST and DELETE on /register, and delivers events on request: POST /deliver with
a wakeupEvent body sends that body to every matching registration. A registered URL is never
contacted at its own host: only its port and path are used, on 127.0.0.1.

Also: GET /registrations (the live registrations), GET /calls (every register call so far).

Run alone:  tools/stand_in_relay.py [--port N]   (prints "relay listening on :N" first)
"""

import http.client
import http.server
import json
import sys
import threading
import urllib.parse

from stand_in_service import StandInService, serve_until_interrupted


class StandInRelay(StandInService):
    """The relay on 127.0.0.1; use as a context manager or call start()/stop()."""

    def __init__(self, port=0, register_status=201, deregister_status=204, deregister_delay=0.0,
                 echo=False):
        self.lock = threading.Lock()
        self.registrations = []  # live, in order of arrival
        self.calls = []  # (method, body dict) for every /register call
        self.register_status = register_status
        self.deregister_status = deregister_status
        self.deregister_delay = deregister_delay
        self.echo = echo
        self.release = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _body(self):
                length = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(length) if length else b""

            def _reply(self, status, body=b"", content_type="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass  # the caller has gone

            def do_POST(self):
                body = self._body()
                if self.path == "/register":
                    outer._register("POST", body)
                    self._reply(outer.register_status)
                elif self.path == "/deliver":
                    self._reply(200, json.dumps(outer.deliver(body)).encode())
                else:
                    self._reply(404, b"404 page not found\n", "text/plain")

            def do_DELETE(self):
                body = self._body()
                if self.path != "/register":
                    self._reply(404, b"404 page not found\n", "text/plain")
                    return
                outer._register("DELETE", body)
                if outer.deregister_delay:
                    outer.release.wait(outer.deregister_delay)
                self._reply(outer.deregister_status)

            def do_GET(self):
                with outer.lock:
                    if self.path == "/registrations":
                        data = list(outer.registrations)
                    elif self.path == "/calls":
                        data = [{"method": m, "body": b} for m, b in outer.calls]
                    else:
                        data = None
                if data is None:
                    self._reply(404, b"404 page not found\n", "text/plain")
                else:
                    self._reply(200, json.dumps(data).encode())

            def log_message(self, *args):
                pass

        self.listen(Handler, port)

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


if __name__ == "__main__":
    sys.exit(main())
