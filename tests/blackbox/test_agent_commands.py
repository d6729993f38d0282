"""agent done, register and deregister as processes against stand-in peers on loopback."""

import json
import os
import socket
import tempfile
import threading
import unittest

import harness


def assert_failure(case, result, message):
    status, out, err = result
    case.assertEqual(status, 1)
    case.assertEqual(out, b"")
    case.assertTrue(err.startswith(b"Error: " + message + b"\n"), err)
    case.assertTrue(err.endswith(message + b"\n"), err)


def answering(status, body):
    return lambda request: (status, {}, body)


class RequestLineRecorder:
    """Answers 200 to every request on 127.0.0.1 and keeps each request line as sent
    (the stand-in server's parser folds a leading "//" of the path)."""

    def __init__(self):
        self.lines = []
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.sock.accept()
            except OSError:
                return
            with connection:
                data = b""
                while b"\r\n" not in data:
                    chunk = connection.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.lines.append(data.split(b"\r\n", 1)[0].decode())
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    def close(self):
        self.sock.close()


class OneShotRegistrationTest(unittest.TestCase):
    def test_checks_come_before_any_network_activity(self):
        cases = [
            ("register", ["--all", "--url", "http://127.0.0.1:1/w"], b"one of --issue or --branch is required"),
            ("register", [], b"one of --issue or --branch is required"),
            ("register", ["--issue", "7"], b"--url is required for register"),
            ("register", ["--branch", "b", "--all"], b"--url is required for register"),
            ("deregister", ["--all", "--url", "u"], b"one of --issue or --branch is required"),
            ("deregister", ["--issue", "-1"], b"--url is required for deregister"),
        ]
        with harness.StandInServer() as relay:
            for command, flags, message in cases:
                with self.subTest(command=command, flags=flags):
                    result = harness.run_kelbo("agent", command, "--relay", relay.url, *flags)
                    assert_failure(self, result, message)
            self.assertEqual(relay.recorded(), [])

    def test_register_and_deregister_send_the_same_body(self):
        with harness.StandInServer(answering(201, b"created")) as relay:
            flags = ["--issue", "7", "--branch", "b", "--url", "http://127.0.0.1:5/w", "--all",
                     "extra", "positional"]
            for command, method, word in (("register", "POST", "registered"),
                                          ("deregister", "DELETE", "deregistered")):
                with self.subTest(command=command):
                    status, out, err = harness.run_kelbo("agent", command, "--relay", relay.url, *flags)
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(out, f"{word}: relay={relay.url} repo=olvenbrook/kelbo "
                                          f"url=http://127.0.0.1:5/w\n".encode())
                    sent = relay.recorded()[-1]
                    self.assertEqual((sent.method, sent.path), (method, "/register"))
                    self.assertEqual(sent.headers.get("Content-Type"), "application/json")
                    self.assertEqual(sent.body, b'{"repo":"olvenbrook/kelbo","issue":7,"branch":"b",'
                                                b'"url":"http://127.0.0.1:5/w"}')

    def test_relay_failure_is_wrapped(self):
        with harness.StandInServer(answering(404, b"not found\n")) as relay:
            for command, step in (("register", b"registering"), ("deregister", b"deregistering")):
                with self.subTest(command=command):
                    result = harness.run_kelbo("agent", command, "--relay", relay.url,
                                               "--branch", "main", "--url", "u")
                    assert_failure(self, result, step + b": relay returned HTTP 404: not found\n")

    def test_unreachable_relay_is_wrapped(self):
        relay_url = f"http://127.0.0.1:{harness.free_port()}"
        status, out, err = harness.run_kelbo("agent", "register", "--relay", relay_url,
                                             "--issue", "1", "--url", "u")
        self.assertEqual((status, out), (1, b""))
        self.assertTrue(err.startswith(b"Error: registering: "), err)
        self.assertIn(f"{relay_url}/register".encode(), err)


class DoneTest(unittest.TestCase):
    def test_named_slot_is_sent_unchanged(self):
        with harness.StandInServer() as dispatcher:
            status, out, err = harness.run_kelbo("agent", "done", "--slot", "slot-2",
                                                 "--dispatcher-url", dispatcher.url, "ignored")
            self.assertEqual((status, out, err), (0, b"slot slot-2 marked free\n", b""))
            [free] = dispatcher.recorded()
            self.assertEqual((free.method, free.path), ("POST", "/slot/free"))
            self.assertEqual(free.headers.get("Content-Type"), "application/json")
            self.assertEqual(free.body, b'{"slot":"slot-2"}')

    def test_slot_is_detected_from_the_worktree(self):
        with tempfile.TemporaryDirectory() as root, harness.StandInServer() as dispatcher:
            inner = os.path.join(root, "kelbo-slot-2", "src")
            os.makedirs(inner)
            status, out, _ = harness.run_kelbo("agent", "done", "--dispatcher-url", dispatcher.url,
                                               cwd=inner, env={"PWD": inner})
            self.assertEqual((status, out), (0, b"slot kelbo-slot-2 marked free\n"))
            self.assertEqual(dispatcher.recorded()[0].body, b'{"slot":"kelbo-slot-2"}')

    def test_outside_a_worktree_fails_before_any_network_activity(self):
        with tempfile.TemporaryDirectory() as root, harness.StandInServer() as dispatcher:
            cwd = os.path.realpath(root)
            result = harness.run_kelbo("agent", "done", "--dispatcher-url", dispatcher.url,
                                       cwd=cwd, env={"PWD": cwd})
            assert_failure(self, result,
                           b"--slot not set and could not auto-detect from path: not inside a "
                           b"kelbo-slot-N worktree (current path: " + cwd.encode() + b")")
            self.assertEqual(dispatcher.recorded(), [])

    def test_dispatcher_refusal_keeps_its_body(self):
        with harness.StandInServer(answering(404, b"unknown slot\n")) as dispatcher:
            result = harness.run_kelbo("agent", "done", "--slot", "kelbo-slot-9",
                                       "--dispatcher-url", dispatcher.url)
            assert_failure(self, result, b"notifying dispatcher: HTTP 404: unknown slot\n")

    def test_trailing_slash_is_not_normalised(self):
        dispatcher = RequestLineRecorder()
        self.addCleanup(dispatcher.close)
        status, _, _ = harness.run_kelbo("agent", "done", "--slot", "s",
                                         "--dispatcher-url", dispatcher.url + "/")
        self.assertEqual(status, 0)
        self.assertEqual(dispatcher.lines, ["POST //slot/free HTTP/1.1"])

    def test_summary_from_the_flag_a_file_or_standard_input(self):
        summary = "Fixed the \"login\" check.\nAdded a test. \u2713"
        with tempfile.TemporaryDirectory() as root, harness.StandInServer() as dispatcher:
            path = os.path.join(root, "summary.md")
            with open(path, "w", encoding="utf-8") as file:
                file.write(summary)
            for source, stdin in ((["--summary", summary], b""), (["--summary-file", path], b""),
                                  (["--summary-file", "-"], summary.encode())):
                status, out, err = harness.run_kelbo("agent", "done", "--slot", "s", *source,
                                                     "--dispatcher-url", dispatcher.url, stdin=stdin)
                self.assertEqual((status, out, err), (0, b"slot s marked free\n", b""), source)
            self.assertEqual([json.loads(r.body) for r in dispatcher.recorded()],
                             [{"slot": "s", "summary": summary}] * 3)

    def test_refused_summaries_send_nothing(self):
        with tempfile.TemporaryDirectory() as root, harness.StandInServer() as dispatcher:
            cases = (
                (["--summary-file", "-"], b"x" * (64 * 1024 + 1),
                 b"summary too long: at most 65536 bytes (64 KiB) are sent"),
                (["--summary", "a", "--summary-file", "-"], b"",
                 b"give --summary or --summary-file, not both"),
                (["--summary-file", os.path.join(root, "missing")], b"",
                 b"reading --summary-file " + os.path.join(root, "missing").encode() +
                 b": cannot open file"),
            )
            for flags, stdin, message in cases:
                result = harness.run_kelbo("agent", "done", "--slot", "s", *flags,
                                           "--dispatcher-url", dispatcher.url, stdin=stdin)
                assert_failure(self, result, message)
            status, _, _ = harness.run_kelbo("agent", "done", "--slot", "s", "--summary-file", "-",
                                             "--dispatcher-url", dispatcher.url,
                                             stdin=b"y" * (64 * 1024))
            self.assertEqual(status, 0)
            self.assertEqual(len(dispatcher.recorded()), 1)

    def test_unreachable_dispatcher_is_wrapped(self):
        url = f"http://127.0.0.1:{harness.free_port()}"
        status, out, err = harness.run_kelbo("agent", "done", "--slot", "s", "--dispatcher-url", url)
        self.assertEqual((status, out), (1, b""))
        self.assertTrue(err.startswith(b"Error: notifying dispatcher: "), err)
        self.assertIn(f"{url}/slot/free".encode(), err)


if __name__ == "__main__":
    unittest.main()
