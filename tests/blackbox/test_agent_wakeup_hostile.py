"""The wakeup listener against hostile clients: unframeable requests, and floods of connections
that never finish their heads under a small open-file limit."""

import resource
import socket
import subprocess
import time
import unittest

import harness
from test_agent_wakeup import ListenerTestCase, StreamReader

SMUGGLED = b"POST /wakeup HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\nsmuggled"
CHUNKED_SMUGGLE = b"%x\r\n%s\r\n0\r\n\r\n" % (len(SMUGGLED), SMUGGLED)


def exchange(port, data, timeout=30):
    """Sends raw bytes and returns everything read until the listener closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        received = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                return received
            received += chunk


class FramingTest(ListenerTestCase):
    def test_unframeable_requests_get_400_and_nothing_reaches_stdout(self):
        cases = {
            "xchunked": b"Transfer-Encoding: xchunked\r\n\r\n" + CHUNKED_SMUGGLE,
            "chunked, identity": b"Transfer-Encoding: chunked, identity\r\n\r\n" + CHUNKED_SMUGGLE,
            "bogus chunk size": b"Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
        }
        with harness.StandInServer() as relay:
            listener = self.start(relay, "--all")
            for name, rest in cases.items():
                with self.subTest(name):
                    reply = exchange(listener.port, b"POST /wakeup HTTP/1.1\r\nHost: x\r\n" + rest)
                    self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)
                    self.assertTrue(reply.endswith(b"\r\n\r\nbad request\n"), reply)
                    self.assertEqual(reply.count(b"HTTP/1.1"), 1, reply)
            # A well-framed chunked notification still gets through, and only it.
            reply = exchange(listener.port, b"POST /wakeup HTTP/1.1\r\nHost: x\r\n"
                             b"Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                             b"2\r\n{}\r\n0\r\n\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
            self.assertEqual(listener.stdout.wait_for(lambda data: b"\n" in data), b"WAKEUP {}\n")


class ConnectionFloodTest(unittest.TestCase):
    OPEN_FILES = 256
    SLOW_CONNECTIONS = 400

    def test_healthz_answers_while_slow_connections_exceed_the_open_file_limit(self):
        with harness.StandInServer() as relay:
            port = harness.free_port()
            limit = self.OPEN_FILES
            process = subprocess.Popen(
                [harness.KELBO, "agent", "wakeup", "--all", "--relay", relay.url,
                 "--port", str(port), "--url", f"http://127.0.0.1:{port}/wakeup"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
            readers = [StreamReader(process.stdout), StreamReader(process.stderr)]
            self.addCleanup(lambda: (process.kill(), process.wait(10)))
            readers[1].wait_for(lambda data: b"wakeup listener ready on :" in data)
            harness.wait_for_port(port, 20)

            slow = []
            self.addCleanup(lambda: [connection.close() for connection in slow])
            for _ in range(self.SLOW_CONNECTIONS):
                connection = socket.socket()
                connection.settimeout(10)
                try:
                    connection.connect(("127.0.0.1", port))
                    connection.sendall(b"GET /healthz HTTP/1.1\r\n")
                except OSError:
                    connection.close()
                    continue
                slow.append(connection)
            started = time.monotonic()
            reply = exchange(port, b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
            self.assertLess(time.monotonic() - started, 10)
            self.assertIsNone(process.poll())


if __name__ == "__main__":
    unittest.main()
