"""Time from the end of a POST to /wakeup until its WAKEUP line can be read from the pipe.

usage: wakeup_latency.py KELBO RELAY_URL PORT [COUNT]
"""

import os
import socket
import statistics
import subprocess
import sys
import time


def read_line(fd, buffer):
    while b"\n" not in buffer:
        chunk = os.read(fd, 65536)
        if not chunk:
            raise RuntimeError("listener closed its output")
        buffer.extend(chunk)
    end = buffer.index(b"\n") + 1
    line = bytes(buffer[:end])
    del buffer[:end]
    return line


def read_reply(sock, pending):
    while b"\r\n\r\n" not in pending:
        pending.extend(sock.recv(65536))
    head_end = pending.index(b"\r\n\r\n") + 4
    del pending[:head_end]  # replies to /wakeup carry no body


def main():
    kelbo, relay_url, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    listener = subprocess.Popen(
        [kelbo, "agent", "wakeup", "--all", "--relay", relay_url, "--port", str(port),
         "--url", f"http://127.0.0.1:{port}/wakeup"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=10)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        fd = listener.stdout.fileno()
        lines, replies, samples = bytearray(), bytearray(), []
        for n in range(count):
            body = b'{"event":"dispatch","n":%d}' % n
            request = (b"POST /wakeup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
            sent = time.perf_counter()
            sock.sendall(request)
            line = read_line(fd, lines)
            samples.append(time.perf_counter() - sent)
            assert line == b"WAKEUP " + body + b"\n", line
            read_reply(sock, replies)
            if n % 500 == 499:  # keep the pending list small
                sock.sendall(b"GET /pending HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                while b"]\n" not in replies:
                    replies.extend(sock.recv(1 << 20))
                replies.clear()
        samples.sort()
        p50 = statistics.median(samples) * 1e3
        p99 = samples[int(len(samples) * 0.99) - 1] * 1e3
        print(f"latency over {count} posts: p50 {p50:.3f} ms, p99 {p99:.3f} ms")
    finally:
        listener.terminate()
        listener.wait(10)


if __name__ == "__main__":
    main()
