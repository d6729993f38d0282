"""Runs a kelbo dispatcher against stand-in peers on 127.0.0.1 (tests and benchmarks)."""

import json
import os
import re
import socket
import subprocess
import threading

from standins.loopback import free_port, request, wait_until

DATE_PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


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
