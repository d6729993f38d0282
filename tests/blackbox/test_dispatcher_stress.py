"""Many concurrent deliveries, frees, stops and broadcasts against one dispatcher process, with
one slot that accepts connections and never answers among the healthy ones; the state kept in
memory or in a state file."""

import concurrent.futures
import json
import os
import random
import socket
import sys
import tempfile
import threading
import time
import unittest

from harness import KELBO
from standins import (DispatcherProcess, Journal, StandInForgejo, StandInRelay, StandInSlot, free_port,
                      request, wait_until)

OPERATIONS = 1200
ISSUES = 60
WORKERS = 32
PLACEMENTS = ("dispatcher: assigned ", "dispatcher: routed follow-up ", "dispatcher: queued ",
              "dispatcher: updated queued ", "dispatcher: sticky slot ")


class Stress(unittest.TestCase):
    def test_concurrent_traffic(self):
        self.run_with_peers([])

    def test_concurrent_traffic_with_state_file(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.run_with_peers(["--state", os.path.join(directory.name, "state.db")])

    def run_with_peers(self, extra_args):
        journal = Journal()
        hung = socket.socket()
        hung.bind(("127.0.0.1", 0))
        hung.listen(256)  # accepts connections, never answers: every call to it times out
        self.addCleanup(hung.close)
        with StandInRelay() as relay, StandInForgejo() as forgejo:
            slots = [StandInSlot(f"slot-{n}", journal=journal).start() for n in range(1, 5)]
            try:
                self.run_traffic(relay, forgejo, slots, journal, f"http://127.0.0.1:{hung.getsockname()[1]}",
                                 extra_args)
            finally:
                for slot in slots:
                    slot.stop()

    def run_traffic(self, relay, forgejo, slots, journal, hung_url, extra_args):
        names = [slot.name for slot in slots] + ["slot-down", "slot-hung"]
        dispatcher = DispatcherProcess(
            KELBO, relay.url, forgejo.url,
            [(slot.name, slot.url) for slot in slots] + [("slot-down", f"http://127.0.0.1:{free_port()}"),
                                                         ("slot-hung", hung_url)],
            repo="o/r", extra_args=extra_args)
        self.addCleanup(dispatcher.kill)
        dispatcher.wait_until_listening()
        generator = random.Random(1234)
        plan = []
        for n in range(OPERATIONS):
            roll = generator.random()
            issue = generator.randint(1, ISSUES)
            if roll < 0.80:
                plan.append(("request", issue, n))
            elif roll < 0.88:
                plan.append(("stop", issue, n))
            elif roll < 0.96:
                plan.append(("free", generator.choice(names), n))
            else:
                plan.append(("broadcast", None, n))

        def perform(step):
            kind, target, n = step
            if kind == "request":
                body = {"event": "issue_comment", "repo": "o/r", "issue": target, "comment": f"/claude req {n}"}
                return request(dispatcher.port, "POST", "/wakeup", json.dumps(body))[0] == 200
            if kind == "stop":
                body = {"event": "issue_comment", "repo": "o/r", "issue": target, "comment": "/claude stop"}
                return request(dispatcher.port, "POST", "/wakeup", json.dumps(body))[0] == 200
            if kind == "free":
                journal.add(target, Journal.RELEASE)
                return request(dispatcher.port, "POST", "/slot/free", json.dumps({"slot": target}))[0] == 200
            return request(dispatcher.port, "POST", "/broadcast", '{"message":"hi"}')[0] == 200

        # The listings never wait for a slot's time-out (5 s), however many calls hang.
        listing_failures = []
        traffic_done = threading.Event()

        def poll_listings():
            while not traffic_done.is_set():
                for path in ("/slots", "/queue", "/history", "/healthz"):
                    try:
                        request(dispatcher.port, "GET", path, timeout=2.5)
                    except OSError as error:
                        listing_failures.append(f"{path}: {error}")
                time.sleep(0.05)
        poller = threading.Thread(target=poll_listings, daemon=True)
        poller.start()

        started = time.monotonic()
        try:
            with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
                answered = list(pool.map(perform, plan, timeout=240))
        finally:
            traffic_done.set()
            poller.join(10)
        self.assertEqual(listing_failures, [])
        self.assertTrue(any(line.startswith("dispatcher: slot slot-hung identity check failed: ")
                            for line in dispatcher.lines()))
        self.assertTrue(all(answered), "every request is answered with 200")
        self.assertLess(time.monotonic() - started, 240)

        requests = sum(1 for kind, _, _ in plan if kind == "request")
        stops = sum(1 for kind, _, _ in plan if kind == "stop")

        def placed():
            return sum(1 for line in dispatcher.lines() if line.startswith(PLACEMENTS))
        self.assertEqual(wait_until(lambda: placed() == requests and placed(), message="placements"), requests)
        # Let the drains started by the last frees and stops finish.
        wait_until(lambda: self.settled(dispatcher), 30, "drains to settle")
        drained = sum(1 for line in dispatcher.lines() if line.startswith("dispatcher: queue drain: assigned "))
        self.assertEqual(len(forgejo.recorded()), requests + stops + drained)
        self.assertEqual(journal.violations(), [])
        self.assertGreater(drained, 0)

        status, _, body = dispatcher.request("GET", "/slots")
        listing = json.loads(body)
        busy = [(s["assigned_repo"], s["assigned_issue"]) for s in listing["slots"].values() if s["status"] == "busy"]
        queued = [("o/r", entry["evt"].get("issue", 0)) for entry in json.loads(dispatcher.request("GET", "/queue")[2])]
        self.assertEqual(len(busy + queued), len(set(busy + queued)), "an issue is on one slot or queued once")
        self.assertEqual(dispatcher.stop(), 0)

    @staticmethod
    def settled(dispatcher):
        first = dispatcher.request("GET", "/slots")[2]
        time.sleep(0.3)
        return dispatcher.request("GET", "/slots")[2] == first


if __name__ == "__main__":
    unittest.main()
