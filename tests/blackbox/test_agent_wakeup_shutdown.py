"""The wakeup listener's exit paths and its behaviour under concurrent notifications."""

import fcntl
import json
import os
import select
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import harness
from standins import StandInRelay, request, wait_until
from test_agent_wakeup import StreamReader, WakeupProcess, registration_lines


def pipe_bytes(fd):
    """Bytes waiting in a pipe."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def read_exactly(fd, size, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < size and time.monotonic() < deadline:
        if select.select([fd], [], [], 1)[0]:
            data += os.read(fd, size - len(data))
    return data


def closed_port():
    """A loopback port with nothing listening on it."""
    return harness.free_port()


class ShutdownTest(unittest.TestCase):
    def start(self, relay, *extra, **kwargs):
        listener = WakeupProcess(relay.url, *extra, **kwargs)
        self.addCleanup(listener.kill)
        listener.wait_ready()
        return listener

    def test_sigterm_deregisters_and_frees_the_slot(self):
        with harness.StandInServer() as relay, harness.StandInServer() as dispatcher:
            listener = self.start(relay, "--issue", "144", "--slot", "kelbo-slot-2",
                                  "--dispatcher-url", dispatcher.url)
            listener.signal(signal.SIGTERM)
            status, out, err = listener.finish()
            self.assertEqual(status, 0)
            self.assertEqual(out, b"")
            self.assertEqual(err, registration_lines(relay.url, listener.url, listener.port) +
                             b"shutting down...\nderegistered\n"
                             b"notified dispatcher: slot=kelbo-slot-2 free\n")
            post, delete = relay.recorded()
            self.assertEqual((post.method, delete.method), ("POST", "DELETE"))
            self.assertEqual(delete.body, post.body)
            self.assertEqual(delete.headers.get("Content-Type"), "application/json")
            [free] = dispatcher.recorded()
            self.assertEqual((free.method, free.path), ("POST", "/slot/free"))
            self.assertEqual(free.headers.get("Content-Type"), "application/json")
            self.assertEqual(free.body, b'{"slot":"kelbo-slot-2"}')

    def test_sigint_with_failing_relay_and_unreachable_dispatcher_still_succeeds(self):
        def refuse_delete(request):
            return (500, {}, b"boom") if request.method == "DELETE" else (200, {}, b"")
        with harness.StandInServer(refuse_delete) as relay:
            dispatcher_url = f"http://127.0.0.1:{closed_port()}"
            listener = self.start(relay, "--all", "--slot", "kelbo-slot-1",
                                  "--dispatcher-url", dispatcher_url)
            listener.signal(signal.SIGINT)
            status, _, err = listener.finish()
            self.assertEqual(status, 0)
            head = registration_lines(relay.url, listener.url, listener.port) + (
                b"shutting down...\nwarning: deregister failed: relay returned HTTP 500: boom\n"
                b"warning: dispatcher notify failed: ")
            self.assertTrue(err.startswith(head), err)
            self.assertIn(f"{dispatcher_url}/slot/free".encode(), err[len(head):])
            self.assertTrue(err.endswith(b"\n"))
            self.assertEqual(err.count(b"\n"), 5)

    def test_dispatcher_is_told_only_when_slot_and_url_are_both_set(self):
        for extra in (["--slot", "kelbo-slot-1"], ["--dispatcher-url", "DISPATCHER"]):
            with self.subTest(extra=extra), harness.StandInServer() as relay, \
                    harness.StandInServer() as dispatcher:
                extra = [dispatcher.url if word == "DISPATCHER" else word for word in extra]
                listener = self.start(relay, "--all", *extra)
                listener.signal(signal.SIGTERM)
                status, _, err = listener.finish()
                self.assertEqual(status, 0)
                self.assertTrue(err.endswith(b"shutting down...\nderegistered\n"), err)
                self.assertEqual(dispatcher.recorded(), [])

    def test_second_signal_ends_a_hanging_notification_at_once(self):
        release = threading.Event()
        self.addCleanup(release.set)

        def slow_dispatcher(request):
            release.wait(30)
            return 200, {}, b""
        with harness.StandInServer() as relay, harness.StandInServer(slow_dispatcher) as dispatcher:
            listener = self.start(relay, "--all", "--slot", "kelbo-slot-1",
                                  "--dispatcher-url", dispatcher.url)
            listener.signal(signal.SIGTERM)
            wait_until(lambda: dispatcher.recorded(), message="the slot-free report")
            listener.signal(signal.SIGINT)
            status = listener.process.wait(10)
            release.set()
            _, _, err = listener.finish()
            self.assertEqual(status, 128 + signal.SIGINT)
            self.assertEqual(err.count(b"shutting down..."), 1)
            self.assertTrue(err.endswith(b"deregistered\nsecond signal, exiting at once\n"), err)

    def test_second_signal_ends_a_hanging_deregistration_at_once(self):
        with StandInRelay(deregister_delay=60) as relay:
            listener = self.start(relay, "--all")
            listener.signal(signal.SIGINT)
            wait_until(lambda: [m for m, _ in relay.register_calls()] == ["POST", "DELETE"],
                               message="the DELETE")
            listener.signal(signal.SIGTERM)
            status = listener.process.wait(10)
            relay.release.set()  # lets the exchange helper it left behind finish
            _, _, err = listener.finish()
            self.assertEqual(status, 128 + signal.SIGTERM)
            self.assertTrue(err.endswith(b"shutting down...\nsecond signal, exiting at once\n"), err)

    def test_unfinished_request_does_not_hold_up_the_exit(self):
        with harness.StandInServer() as relay:
            listener = self.start(relay, "--all")
            stalled = socket.create_connection(("127.0.0.1", listener.port))
            self.addCleanup(stalled.close)
            stalled.sendall(b"POST /wakeup HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhalf")
            listener.signal(signal.SIGTERM)
            status, out, err = listener.finish(timeout=30)
            self.assertEqual(status, 0)
            self.assertEqual(out, b"")
            self.assertTrue(err.endswith(b"shutting down...\nderegistered\n"), err)

    def test_taken_port_fails_before_registering(self):
        with harness.StandInServer() as relay, socket.socket() as occupant:
            occupant.bind(("0.0.0.0", 0))
            occupant.listen()
            port = occupant.getsockname()[1]
            url = f"http://127.0.0.1:{port}/wakeup"
            status, out, err = harness.run_kelbo("agent", "wakeup", "--all", "--relay", relay.url,
                                                 "--port", str(port), "--url", url)
            self.assertEqual(status, 1)
            self.assertEqual(out, b"")
            message = f"listen tcp 0.0.0.0:{port}: bind: address already in use\n".encode()
            self.assertTrue(err.startswith(b"Error: " + message), err)
            self.assertTrue(err.endswith(message), err)
            self.assertEqual(relay.recorded(), [])


class ListenerWithStdout:
    """`kelbo agent wakeup` whose standard output goes where the test says; stderr read live."""

    def __init__(self, relay_url, stdout, *extra):
        self.port = harness.free_port()
        self.url = f"http://127.0.0.1:{self.port}/wakeup"
        self.process = subprocess.Popen(
            [harness.KELBO, "agent", "wakeup", "--relay", relay_url, "--port", str(self.port),
             "--url", self.url, *extra],
            stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE)
        self.stderr = StreamReader(self.process.stderr)

    def wait_ready(self):
        self.stderr.wait_for(lambda data: b"wakeup listener ready on :" in data)
        harness.wait_for_port(self.port, 20)

    def post(self, body):
        return request(self.port, "POST", "/wakeup", body)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.stderr.thread.join(10)
        self.process.stderr.close()


class OutputFaultTest(unittest.TestCase):
    def start(self, relay, stdout, *extra):
        listener = ListenerWithStdout(relay.url, stdout, *extra)
        self.addCleanup(listener.kill)
        listener.wait_ready()
        return listener

    def test_closed_stdout_shuts_down_as_a_signal_would_and_fails(self):
        read_end, write_end = os.pipe()
        with harness.StandInServer() as relay, harness.StandInServer() as dispatcher:
            listener = self.start(relay, write_end, "--issue", "7", "--slot", "kelbo-slot-3",
                                  "--dispatcher-url", dispatcher.url)
            os.close(write_end)
            os.close(read_end)  # the reader is gone, as after `| head -1`
            status, _, body = listener.post(b'{"event":"dispatch"}')
            self.assertEqual((status, body), (503, b"standard output closed\n"))
            self.assertEqual(listener.process.wait(30), 1)
            err = listener.stderr.wait_closed()
            message = b"wakeup listener: standard output closed\n"
            self.assertTrue(err.startswith(
                registration_lines(relay.url, listener.url, listener.port) +
                b"shutting down...\nderegistered\nnotified dispatcher: slot=kelbo-slot-3 free\n"
                b"Error: " + message), err)
            self.assertTrue(err.endswith(message), err)
            self.assertEqual([r.method for r in relay.recorded()], ["POST", "DELETE"])
            self.assertEqual([r.path for r in dispatcher.recorded()], ["/slot/free"])

    def test_a_reader_that_stops_reading_holds_up_only_the_notifications(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        body = b'"' + b"x" * 3000 + b'"'  # about one line per page of the pipe
        count = 40  # more than the pipe holds
        with harness.StandInServer() as relay:
            listener = self.start(relay, write_end, "--all")
            os.close(write_end)
            statuses = []
            posters = [threading.Thread(target=lambda: statuses.append(listener.post(body)[0]))
                       for _ in range(count)]
            for poster in posters:
                poster.start()
            wait_until(lambda: len(statuses) < count and pipe_bytes(read_end) >= 16 * len(body),
                       30, "a full pipe")
            time.sleep(0.5)
            self.assertLess(len(statuses), count)  # some notifications wait for the reader
            self.assertEqual(request(listener.port, "GET", "/healthz", timeout=5)[0], 200)
            self.assertEqual(request(listener.port, "GET", "/pending", timeout=5)[0], 200)
            line = b"WAKEUP " + body + b"\n"
            printed = read_exactly(read_end, count * len(line), 60)
            for poster in posters:
                poster.join(60)
            self.assertEqual(statuses, [200] * count)
            self.assertEqual(printed, line * count)

    def test_pending_list_holds_64_mib_then_refuses_until_collected(self):
        mebibyte = 1 << 20
        with harness.StandInServer() as relay, tempfile.TemporaryFile() as out:
            listener = self.start(relay, out, "--all")
            bodies = [b'"%02d' % n + b"x" * (mebibyte - 4) + b'"' for n in range(64)]
            for body in bodies:
                self.assertEqual(listener.post(body)[0], 200)
            status, headers, reply = listener.post(b'{"one":"more"}')
            self.assertEqual((status, reply), (503, b"pending list full\n"))
            self.assertEqual(headers.get("Content-Type"), "text/plain; charset=utf-8")
            # 64 MiB of JSON: a sanitizer build takes its time over it.
            status, _, pending = request(listener.port, "GET", "/pending", timeout=300)
            self.assertEqual(status, 200)
            self.assertEqual(pending, b"[" + b",".join(bodies) + b"]\n")
            self.assertEqual(listener.post(b'{"room":"again"}')[0], 200)
            listener.process.send_signal(signal.SIGTERM)
            self.assertEqual(listener.process.wait(30), 0)
            out.seek(0)
            printed = out.read().split(b"\n")
            self.assertEqual(printed.pop(), b"")
            self.assertEqual(printed, [b"WAKEUP " + body for body in bodies] +
                             [b'WAKEUP {"room":"again"}'])


class ConcurrencyTest(unittest.TestCase):
    THREADS = 16
    POSTS = 200

    def test_concurrent_notifications_each_appear_once(self):
        # Some bodies are larger than a pipe writes atomically, to catch interleaved lines.
        bodies = [json.dumps({"n": n, "pad": "x" * ((n * 997) % 20000)},
                             separators=(",", ":")).encode()
                  for n in range(self.POSTS)]
        with harness.StandInServer() as relay:
            listener = WakeupProcess(relay.url, "--all")
            self.addCleanup(listener.kill)
            listener.wait_ready()

            failures = []
            pending_seen = []
            posting_done = threading.Event()

            def post_share(index):
                for body in bodies[index::self.THREADS]:
                    status, _, _ = listener.post(body)
                    if status != 200:
                        failures.append(status)

            def collect_pending():
                while not posting_done.is_set():
                    pending_seen.extend(json.loads(listener.request("GET", "/pending")[2]))

            collector = threading.Thread(target=collect_pending)
            collector.start()
            posters = [threading.Thread(target=post_share, args=(i,)) for i in range(self.THREADS)]
            for poster in posters:
                poster.start()
            for poster in posters:
                poster.join(120)
            posting_done.set()
            collector.join(60)
            pending_seen.extend(json.loads(listener.request("GET", "/pending")[2]))
            self.assertEqual(failures, [])

            expected_size = sum(len(b"WAKEUP \n") + len(body) for body in bodies)
            out = listener.stdout.wait_for(lambda d: len(d) >= expected_size)
            lines = out.split(b"\n")
            self.assertEqual(lines.pop(), b"")
            self.assertTrue(all(line.startswith(b"WAKEUP ") for line in lines))
            self.assertEqual(sorted(line[len(b"WAKEUP "):] for line in lines), sorted(bodies))
            self.assertEqual(sorted(pending_seen, key=lambda item: item["n"]),
                             [json.loads(body) for body in bodies])


if __name__ == "__main__":
    unittest.main()
