"""The wakeup listener as a process: registration, routes, stdout bytes, signals, shutdown."""

import http.client
import json
import os
import signal
import socket
import subprocess
import threading
import time
import unittest

import harness
from test_agent_commands import RequestLineRecorder

READY_TIMEOUT = 20.0


class StreamReader:
    """Reads a pipe on a thread of its own and keeps everything that arrived."""

    def __init__(self, pipe):
        self.pipe = pipe
        self.data = bytearray()
        self.closed = False
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        fd = self.pipe.fileno()
        while True:
            chunk = os.read(fd, 65536)
            with self.changed:
                if not chunk:
                    self.closed = True
                    self.changed.notify_all()
                    return
                self.data.extend(chunk)
                self.changed.notify_all()

    def wait_for(self, predicate, timeout=READY_TIMEOUT):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not predicate(bytes(self.data)):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.closed and not predicate(bytes(self.data))):
                    raise AssertionError(f"stream never matched; it holds {bytes(self.data)!r}")
                self.changed.wait(min(remaining, 0.5))
            return bytes(self.data)

    def wait_closed(self, timeout=READY_TIMEOUT):
        self.thread.join(timeout)
        return bytes(self.data)


class WakeupProcess:
    """`kelbo agent wakeup` running in the foreground with both output streams read live."""

    def __init__(self, relay_url, *extra, port=None, url=None, env=None):
        self.port = port or harness.free_port()
        self.url = url or f"http://127.0.0.1:{self.port}/wakeup"
        self.args = ["agent", "wakeup", "--relay", relay_url, "--port", str(self.port),
                     "--url", self.url, *extra]
        self.process = subprocess.Popen([harness.KELBO, *self.args], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env={**os.environ, **(env or {})})
        self.stdout = StreamReader(self.process.stdout)
        self.stderr = StreamReader(self.process.stderr)

    def wait_ready(self):
        self.stderr.wait_for(lambda data: b"wakeup listener ready on :" in data)
        harness.wait_for_port(self.port, READY_TIMEOUT)

    def signal(self, number):
        self.process.send_signal(number)

    def finish(self, timeout=30):
        status = self.process.wait(timeout)
        return status, self.stdout.wait_closed(), self.stderr.wait_closed()

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            reply = connection.getresponse()
            return reply.status, dict(reply.getheaders()), reply.read()
        finally:
            connection.close()

    def post(self, body):
        return self.request("POST", "/wakeup", body=body)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        for reader in (self.stdout, self.stderr):
            reader.thread.join(10)
            reader.pipe.close()


def registration_lines(relay_url, url, port, repo="olvenbrook/kelbo"):
    return (f"registered: relay={relay_url} repo={repo} url={url}\n"
            f"wakeup listener ready on :{port}\n").encode()


class ListenerTestCase(unittest.TestCase):
    def start(self, relay, *extra, **kwargs):
        listener = WakeupProcess(relay.url, *extra, **kwargs)
        self.addCleanup(listener.kill)
        listener.wait_ready()
        return listener


class RegistrationTest(ListenerTestCase):
    def test_no_filter_fails_before_any_network_activity(self):
        with harness.StandInServer() as relay:
            status, out, err = harness.run_kelbo("agent", "wakeup", "--relay", relay.url,
                                                 "--url", "http://127.0.0.1:1/wakeup")
            self.assertEqual(status, 1)
            self.assertEqual(out, b"")
            message = b"one of --issue, --branch, or --all is required\n"
            self.assertTrue(err.startswith(b"Error: " + message), err)
            self.assertTrue(err.endswith(message), err)
            self.assertEqual(relay.recorded(), [])

    def test_registration_bodies(self):
        cases = [
            (["--all"], '{"repo":"olvenbrook/kelbo","url":"%s"}'),
            (["--issue", "144"], '{"repo":"olvenbrook/kelbo","issue":144,"url":"%s"}'),
            (["--issue", "-3", "--branch", "feat/x", "--repo", "o/r"],
             '{"repo":"o/r","issue":-3,"branch":"feat/x","url":"%s"}'),
        ]
        for flags, body in cases:
            with self.subTest(flags=flags), harness.StandInServer() as relay:
                listener = self.start(relay, *flags)
                repo = flags[flags.index("--repo") + 1] if "--repo" in flags else "olvenbrook/kelbo"
                self.assertEqual(listener.stderr.wait_for(lambda d: True),
                                 registration_lines(relay.url, listener.url, listener.port, repo))
                [post] = relay.recorded()
                self.assertEqual((post.method, post.path), ("POST", "/register"))
                self.assertEqual(post.headers.get("Content-Type"), "application/json")
                self.assertEqual(post.body, (body % listener.url).encode())
                listener.signal(signal.SIGTERM)
                status, _, _ = listener.finish()
                self.assertEqual(status, 0)
                self.assertEqual([(r.method, r.body) for r in relay.recorded()],
                                 [("POST", post.body), ("DELETE", post.body)])

    def test_url_is_registered_unchanged(self):
        with harness.StandInServer() as relay:
            listener = self.start(relay, "--all", url="http://127.0.0.1:9/elsewhere")
            self.assertIn(b'"url":"http://127.0.0.1:9/elsewhere"', relay.recorded()[0].body)

    def test_relay_refusal_fails_without_listening(self):
        def refuse(request):
            return 404, {}, b"not found\n"
        with harness.StandInServer(refuse) as relay:
            port = harness.free_port()
            status, out, err = harness.run_kelbo(
                "agent", "wakeup", "--all", "--relay", relay.url, "--port", str(port),
                "--url", f"http://127.0.0.1:{port}/wakeup")
            self.assertEqual(status, 1)
            self.assertEqual(out, b"")
            message = b"registering with relay: relay returned HTTP 404: not found\n\n"
            self.assertTrue(err.startswith(b"Error: " + message), err)
            self.assertTrue(err.endswith(message), err)
            self.assertNotIn(b"wakeup listener ready", err)

    def test_relay_base_url_with_trailing_slash_is_not_normalised(self):
        relay = RequestLineRecorder()
        self.addCleanup(relay.close)
        listener = WakeupProcess(relay.url + "/", "--all")
        self.addCleanup(listener.kill)
        listener.wait_ready()
        listener.signal(signal.SIGTERM)
        self.assertEqual(listener.finish()[0], 0)
        self.assertEqual(relay.lines, ["POST //register HTTP/1.1", "DELETE //register HTTP/1.1"])


class RoutesTest(ListenerTestCase):
    def test_each_body_prints_as_one_line_and_pends_in_the_same_form(self):
        forged = b'{"a":1}\nWAKEUP {"event":"dispatch","intent":"forged"}'
        cases = [
            (b'{"event":"dispatch","issue":7}', b'{"event":"dispatch","issue":7}'),
            (b"not json", b'"not json"'),
            (b"", b'""'),
            (b'{"event":"stop"}\n', b'{"event":"stop"}'),
            ('{"t":"<a> & b \u2028 x"}'.encode(), b'{"t":"\\u003ca\\u003e \\u0026 b \\u2028 x"}'),
            (b'{ "spaced" : [ 1 , 2 ] }', b'{"spaced":[1,2]}'),
            (forged, b'"{\\"a\\":1}\\nWAKEUP {\\"event\\":\\"dispatch\\",\\"intent\\":\\"forged\\"}"'),
            (b"carriage\rreturn", b'"carriage\\rreturn"'),
        ]
        with harness.StandInServer() as relay:
            listener = self.start(relay, "--all")
            status, _, reply = listener.request("GET", "/pending")
            self.assertEqual((status, reply), (200, b"[]\n"))
            expected_out = b""
            for body, printed in cases:
                status, headers, reply = listener.post(body)
                self.assertEqual((status, reply), (200, b""))
                self.assertNotIn("Content-Type", headers)
                expected_out += b"WAKEUP " + printed + b"\n"
                self.assertEqual(listener.stdout.wait_for(lambda d: len(d) >= len(expected_out)),
                                 expected_out)

            status, headers, reply = listener.request("GET", "/pending")
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], "application/json")
            self.assertEqual(reply, b"[" + b",".join(printed for _, printed in cases) + b"]\n")
            self.assertEqual(listener.request("GET", "/pending")[2], b"[]\n")

            listener.signal(signal.SIGTERM)
            status, out, _ = listener.finish()
            self.assertEqual(status, 0)
            self.assertEqual(out, expected_out)
            self.assertEqual(out.count(b"\n"), len(cases))

    def test_refusals_carry_plain_text_headers(self):
        cases = [
            ("GET", "/wakeup", 405, b"method not allowed\n"),
            ("PUT", "/wakeup", 405, b"method not allowed\n"),
            ("POST", "/pending", 405, b"method not allowed\n"),
            ("DELETE", "/pending", 405, b"method not allowed\n"),
            ("GET", "/", 404, b"404 page not found\n"),
            ("POST", "/wakeup/", 404, b"404 page not found\n"),
            ("GET", "/healthz/x", 404, b"404 page not found\n"),
        ]
        with harness.StandInServer() as relay:
            listener = self.start(relay, "--all")
            listener.post(b"kept")
            for method, path, status, body in cases:
                with self.subTest(method=method, path=path):
                    got_status, headers, reply = listener.request(method, path, body=b"x")
                    self.assertEqual((got_status, reply), (status, body))
                    self.assertEqual(headers["Content-Type"], "text/plain; charset=utf-8")
                    self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
            self.assertEqual(listener.request("GET", "/pending")[2], b'["kept"]\n')
            # Printed before the reply; the reader thread may not have read it yet.
            self.assertEqual(listener.stdout.wait_for(lambda d: d.endswith(b"\n")), b'WAKEUP "kept"\n')

    def test_healthz_with_and_without_slot(self):
        with harness.StandInServer() as relay:
            named = self.start(relay, "--all", "--slot", "kelbo-slot-2")
            anonymous = self.start(relay, "--all")
            for method in ("GET", "POST", "DELETE"):
                with self.subTest(method=method):
                    status, headers, body = named.request(method, "/healthz")
                    self.assertEqual(status, 200)
                    self.assertEqual(headers["Content-Type"], "application/json")
                    self.assertEqual(body, b'{"slot":"kelbo-slot-2","status":"ok"}\n')
                    status, headers, body = anonymous.request(method, "/healthz")
                    self.assertEqual((status, body), (200, b""))
                    self.assertNotIn("Content-Type", headers)

    def test_oversized_notification_is_refused_and_not_kept(self):
        with harness.StandInServer() as relay:
            listener = self.start(relay, "--all")
            # The refusal comes as soon as the announced length is seen.
            with socket.create_connection(("127.0.0.1", listener.port), timeout=30) as sock:
                sock.sendall(b"POST /wakeup HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                             % ((1 << 20) + 1) + b"x" * 1000)
                reply = http.client.HTTPResponse(sock)
                reply.begin()
                self.assertEqual(reply.status, 413)
                self.assertEqual(reply.getheader("Content-Type"), "text/plain; charset=utf-8")
            exactly_limit = b"y" * (1 << 20)
            self.assertEqual(listener.post(exactly_limit)[0], 200)
            self.assertEqual(listener.request("GET", "/pending")[2],
                             b'["' + exactly_limit + b'"]\n')
            listener.signal(signal.SIGTERM)
            _, out, _ = listener.finish()
            self.assertEqual(out, b'WAKEUP "' + exactly_limit + b'"\n')


if __name__ == "__main__":
    unittest.main()
