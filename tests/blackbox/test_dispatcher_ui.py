"""GET /ui, the dispatcher's status page: over plain HTTP, and loaded in headless Chromium.

Chromium makes background requests of its own, so it runs inside a network namespace that
has no way out (loopback, and one interface with no peer for the dispatcher's LAN address),
together with the dispatcher and its stand-in peers. This file doubles as the probe that runs
inside: `python3 test_dispatcher_ui.py --probe STATE OUTDIR` prints what Chromium saw as JSON.
"""

import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import KELBO
from standins import (DispatcherProcess, StandInForgejo, StandInRelay, StandInServer,
                      StandInSlot, request, wait_until)

SECRET = "ui-secret"
AUTH = {"Authorization": f"Bearer {SECRET}"}
HOSTILE = "<img src=x onerror=alert(1)>"
ARTIFACTS = os.path.join(os.path.dirname(os.path.abspath(KELBO)), "test-artifacts")

# (repository, slot names, requests in order: issue, user, intent). Each request takes a free
# slot or waits.
STATES = {
    "test": ("o/r", ["slot-1"], [(7, "ana", "fix the flaky test"), (8, "eve", HOSTILE)]),
    "demo": ("olvenbrook/kelbo", ["kelbo-slot-1", "kelbo-slot-2", "kelbo-slot-3"],
             [(141, "ana", "make the retry loop respect --timeout"),
              (144, "bob", "add a --json flag to ci logs"),
              (147, "cleo", "review the SQLite migration for user_version 3"),
              (152, "ana", "port the listener's shutdown to macOS"),
              (153, "dev", "why does ci watch miss the first run after a push?")]),
}


class Dispatcher:
    """A dispatcher with the shared secret, its stand-in peers, and the requests of a state."""

    def __init__(self, state):
        repo, slot_names, requests = STATES[state]
        self.stops = []
        self.relay = self.started(StandInRelay())
        self.forgejo = self.started(StandInForgejo())
        self.forgejo_pages = self.forgejo.url
        slots = [(name, self.started(StandInSlot(name, secret=SECRET)).url) for name in slot_names]
        self.process = DispatcherProcess(KELBO, self.relay.url, self.forgejo.url, slots, repo=repo,
                                         extra_args=["--bot-user", "kelbo-bot"],
                                         env={"KELBO_SECRET": SECRET})
        self.stops.append(self.process.kill)
        self.process.wait_until_listening()
        for number, (issue, user, intent) in enumerate(requests, start=1):
            event = {"event": "issue_comment", "repo": repo, "issue": issue, "user": user,
                     "title": f"Issue {issue}", "comment": f"/claude {intent}"}
            self.relay.deliver(json.dumps(event))
            wait_until(lambda: self.placed() >= number, message=f"request for #{issue} placed")

    def started(self, server):
        self.stops.append(server.stop)
        return server.start()

    def get(self, path, headers=AUTH):
        return self.process.request("GET", path, headers=headers)

    def placed(self):
        slots = json.loads(self.get("/slots")[2])
        return sum(s["status"] == "busy" for s in slots["slots"].values()) + slots["queue_length"]

    def close(self):
        for stop in reversed(self.stops):
            stop()


class StatusPageOverHttp(unittest.TestCase):
    def setUp(self):
        self.dispatcher = Dispatcher("test")
        self.addCleanup(self.dispatcher.close)

    def test_page_needs_the_secret_and_is_self_contained(self):
        for headers in ({}, {"Authorization": "Bearer wrong"}):
            self.assertEqual(self.dispatcher.get("/ui", headers)[::2], (401, b"unauthorized\n"))
        self.assertEqual(self.dispatcher.process.request("POST", "/ui", headers=AUTH)[::2],
                         (405, b"method not allowed\n"))

        status, headers, body = self.dispatcher.get("/ui")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
        nonce = re.search(r"script-src 'nonce-([0-9a-f]{32})'", headers["Content-Security-Policy"])
        self.assertTrue(headers["Content-Security-Policy"].startswith("default-src 'none';"))
        page = body.decode()
        self.assertIn(f'<script nonce="{nonce[1]}">', page)
        self.assertNotIn(SECRET, page)
        pages = self.dispatcher.forgejo_pages
        self.assertIn(f'<a href="{pages}/o/r/issues/7">#7</a>', page)
        self.assertIn("&lt;img src=x onerror=alert(1)&gt;", page)
        self.assertNotIn("<img", page)
        # Nothing is loaded from anywhere: no src, no stylesheet link, no import.
        self.assertEqual(re.findall(r"<(?:script|link|img|iframe)[^>]*\s(?:src|href)=", page), [])


def probe(state, out_dir):
    """Runs inside the namespace: the dispatcher behind a proxy that adds the secret, then
    Chromium on the page through the proxy, once for the DOM and twice for screenshots."""
    dispatcher = Dispatcher(state)
    port, pages = dispatcher.process.port, dispatcher.forgejo_pages

    def forward(incoming):
        headers = {**AUTH, "Accept": incoming.headers.get("Accept", "*/*")}
        status, reply_headers, body = request(port, incoming.method, incoming.path, None, headers)
        kept = {name: value for name, value in reply_headers.items()
                if name.lower() not in ("content-length", "connection", "date", "server")}
        return status, kept, body

    proxy = StandInServer(forward).start()
    url = proxy.url + "/ui"
    try:
        with tempfile.TemporaryDirectory() as profile:
            def chromium(*args):
                done = subprocess.run(
                    ["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                     "--no-first-run", "--no-default-browser-check", "--disable-sync",
                     "--disable-background-networking", "--disable-component-update",
                     f"--user-data-dir={profile}", "--virtual-time-budget=12000", *args, url],
                    capture_output=True, timeout=120)
                return done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")

            dom, errors = chromium("--dump-dom")
            shots = {"ui.png": ["--window-size=1100,820"],
                     "ui-phone-dark.png": ["--window-size=390,844", "--force-dark-mode",
                                           "--blink-settings=preferredColorScheme=0"]}
            for name, flags in shots.items():
                chromium(f"--screenshot={os.path.join(out_dir, name)}", "--hide-scrollbars",
                         *flags)
        paths = sorted({r.path for r in proxy.recorded()})
    finally:
        proxy.stop()
        dispatcher.close()
    print(json.dumps({"forgejo": pages, "dom": dom, "stderr": errors[-3000:], "paths": paths}))


class NetworkNamespace:
    def __init__(self):
        self.name = f"kelbo-ui-{os.getpid()}-{secrets.token_hex(3)}"

    def __enter__(self):
        self.ip("netns", "add", self.name)
        try:
            self.ip("-n", self.name, "link", "set", "lo", "up")
            # The dispatcher needs a LAN address: an interface whose peer is down leads nowhere.
            self.ip("-n", self.name, "link", "add", "lan0", "type", "veth", "peer", "name", "lan1")
            self.ip("-n", self.name, "addr", "add", "192.0.2.10/24", "dev", "lan0")
            self.ip("-n", self.name, "link", "set", "lan0", "up")
        except subprocess.CalledProcessError:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        subprocess.run(["ip", "netns", "delete", self.name], capture_output=True)

    @staticmethod
    def ip(*arguments):
        subprocess.run(["ip", *arguments], check=True, capture_output=True)

    def probe(self, state, out_dir):
        done = subprocess.run(
            ["ip", "netns", "exec", self.name, sys.executable, os.path.abspath(__file__),
             "--probe", state, out_dir],
            capture_output=True, timeout=600, cwd=os.path.dirname(os.path.abspath(__file__)))
        if done.returncode != 0:
            raise AssertionError(f"probe failed: {done.stderr.decode(errors='replace')}")
        return json.loads(done.stdout)


def chromium_unavailable():
    if os.geteuid() != 0:
        return "needs root to create network namespaces"
    if shutil.which("ip") is None or shutil.which("chromium") is None:
        return "needs the ip command and chromium"
    if not os.access(KELBO, os.X_OK):
        return "kelbo binary not built"
    try:
        with NetworkNamespace():
            pass
    except (subprocess.CalledProcessError, OSError):
        return "cannot create a network namespace here"
    return None


UNAVAILABLE = chromium_unavailable() if __name__ != "__main__" else None


@unittest.skipIf(UNAVAILABLE, UNAVAILABLE or "")
class StatusPageInChromium(unittest.TestCase):
    def test_rows_after_the_script_refreshed_them(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        with NetworkNamespace() as ns:
            seen = ns.probe("test", ARTIFACTS)
        dom, pages = seen["dom"], seen["forgejo"]
        with open(os.path.join(ARTIFACTS, "ui-dom.html"), "w") as saved:
            saved.write(dom)

        # The script ran and refreshed the tables through the proxy, which added the secret.
        self.assertRegex(dom, r'<body [^>]*data-refreshes="[1-9]', seen["stderr"])
        self.assertIn('<span id="live">live, updated ', dom)
        self.assertLessEqual({"/ui", "/slots", "/queue", "/history?limit=200"}, set(seen["paths"]))
        self.assertIn('<span class="count" id="slots-count">1 busy of 1</span>', dom)
        self.assertIn('<td data-label="Slot" class="name">slot-1</td><td data-label="Status">'
                      '<span class="status status-busy">busy</span></td><td data-label="Issue">'
                      f'<a href="{pages}/o/r/issues/7">#7</a></td>'
                      '<td data-label="Repository">o/r</td>', dom)
        # The hostile intent is text in its cell, and no element came of it.
        self.assertIn('<tr data-key="o/r#8"><td data-label="Issue">'
                      f'<a href="{pages}/o/r/issues/8">#8</a></td>'
                      '<td data-label="User">eve</td><td data-label="Intent" class="intent">'
                      '&lt;img src=x onerror=alert(1)&gt;</td>', dom)
        self.assertNotIn("<img", dom)
        self.assertRegex(dom, r'<td data-label="Decision" class="kind">queued</td>')
        for name in ("ui.png", "ui-phone-dark.png"):
            with open(os.path.join(ARTIFACTS, name), "rb") as shot:
                self.assertEqual(shot.read(8), b"\x89PNG\r\n\x1a\n", name)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--probe"]:
        probe(sys.argv[2], sys.argv[3])
    else:
        unittest.main()
