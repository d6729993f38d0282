"""The LAN address that `agent wakeup` registers, seen from inside private network namespaces.

Each case builds a namespace with `ip` (root only), runs a stand-in relay and the real binary
inside it, and deletes the namespace afterwards. This file doubles as the probe that runs
inside: `python3 test_lan_address.py --probe` prints what the relay saw as JSON.
"""

import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness


def probe():
    """Runs inside the namespace: a relay stand-in, then `kelbo agent wakeup` until it registers."""
    with harness.StandInServer(lambda request: (201, {}, b"")) as relay, \
            tempfile.TemporaryFile() as errors:
        wakeup = subprocess.Popen(
            [harness.KELBO, "agent", "wakeup", "--issue", "1", "--relay", relay.url],
            stdout=subprocess.PIPE, stderr=errors)

        def ready():  # the listener takes signals over before it says so
            errors.seek(0)
            return b"wakeup listener ready on :" in errors.read()
        deadline = time.monotonic() + 20
        while not ready() and wakeup.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        if wakeup.poll() is None:
            wakeup.send_signal(signal.SIGTERM)
        try:
            wakeup.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            wakeup.kill()
            wakeup.communicate()
        errors.seek(0)
        stderr = errors.read()
        requests = [{"method": r.method, "path": r.path, "body": r.body.decode()}
                    for r in relay.recorded()]
    print(json.dumps({"status": wakeup.returncode, "stderr": stderr.decode(errors="replace"),
                      "requests": requests}))


class NetworkNamespace:
    def __init__(self):
        self.name = f"kelbo-test-{os.getpid()}-{secrets.token_hex(3)}"

    def __enter__(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True, capture_output=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["ip", "netns", "delete", self.name], capture_output=True)

    def ip(self, *arguments):
        subprocess.run(["ip", "-n", self.name, *arguments], check=True, capture_output=True)

    def probe(self):
        done = subprocess.run(
            ["ip", "netns", "exec", self.name, sys.executable, os.path.abspath(__file__), "--probe"],
            capture_output=True, timeout=90, cwd=os.path.dirname(os.path.abspath(__file__)))
        if done.returncode != 0:
            raise AssertionError(f"probe failed: {done.stderr.decode(errors='replace')}")
        return json.loads(done.stdout)


def namespaces_unavailable():
    if os.geteuid() != 0:
        return "needs root to create network namespaces"
    if shutil.which("ip") is None:
        return "needs the ip command"
    if not os.access(harness.KELBO, os.X_OK):
        return "kelbo binary not built"
    trial = NetworkNamespace()
    try:
        with trial:
            pass
    except (subprocess.CalledProcessError, OSError):
        return "cannot create a network namespace here"
    return None


UNAVAILABLE = namespaces_unavailable() if __name__ != "__main__" else None


@unittest.skipIf(UNAVAILABLE, UNAVAILABLE or "")
class LanAddressTest(unittest.TestCase):
    def test_registers_the_first_ipv4_address_of_the_first_up_interface(self):
        with NetworkNamespace() as ns:
            ns.ip("link", "set", "lo", "up")
            # en0 comes first but is down; en1 lists an IPv6 address before its IPv4 one.
            ns.ip("link", "add", "en0", "type", "veth", "peer", "name", "en0p")
            ns.ip("addr", "add", "10.0.0.7/24", "dev", "en0")
            ns.ip("link", "add", "en1", "type", "veth", "peer", "name", "en1p")
            ns.ip("-6", "addr", "add", "2001:db8::20/64", "dev", "en1", "nodad")
            ns.ip("addr", "add", "192.168.1.20/24", "dev", "en1")
            ns.ip("link", "set", "en1", "up")
            seen = ns.probe()

        self.assertEqual(seen["status"], 0, seen["stderr"])
        self.assertEqual([r["method"] for r in seen["requests"]], ["POST", "DELETE"], seen["stderr"])
        expected = ('{"repo":"olvenbrook/kelbo","issue":1,'
                    '"url":"http://192.168.1.20:19999/wakeup"}')
        for request in seen["requests"]:
            self.assertEqual(request["path"], "/register")
            self.assertEqual(request["body"], expected)

    def test_link_local_address_is_used(self):
        with NetworkNamespace() as ns:
            ns.ip("link", "set", "lo", "up")
            ns.ip("link", "add", "br0", "type", "bridge")
            ns.ip("addr", "add", "169.254.10.20/16", "dev", "br0")
            ns.ip("link", "set", "br0", "up")
            seen = ns.probe()

        self.assertEqual(seen["status"], 0, seen["stderr"])
        self.assertTrue(seen["requests"], seen["stderr"])
        self.assertEqual(json.loads(seen["requests"][0]["body"])["url"],
                         "http://169.254.10.20:19999/wakeup")

    def test_only_loopback_and_ipv6_fails_before_registering(self):
        with NetworkNamespace() as ns:
            ns.ip("link", "set", "lo", "up")
            ns.ip("link", "add", "en0", "type", "veth", "peer", "name", "en0p")
            ns.ip("-6", "addr", "add", "2001:db8::7/64", "dev", "en0", "nodad")
            ns.ip("link", "set", "en0", "up")
            seen = ns.probe()

        self.assertEqual(seen["status"], 1)
        self.assertEqual(seen["requests"], [])
        self.assertIn("auto-detecting LAN IP: no non-loopback IPv4 address found",
                      seen["stderr"])


if __name__ == "__main__":
    if sys.argv[1:] == ["--probe"]:
        probe()
    else:
        unittest.main()
