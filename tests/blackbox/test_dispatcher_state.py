"""The dispatcher's --state file: refused files, what a restart keeps, and a SIGKILL mid-burst."""

import concurrent.futures
import json
import os
import random
import sqlite3
import tempfile
import threading
import unittest

from harness import KELBO, run_kelbo
from standins import (DispatcherProcess, Journal, StandInForgejo, StandInRelay, StandInSlot, free_port,
                      request, wait_until)


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


class StateFileErrors(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.path = os.path.join(self.directory.name, "state.db")

    def run_dispatcher(self, *args):
        return run_kelbo("dispatcher", "run", "--relay", self.relay.url, "--port", str(free_port()),
                         "--forgejo-token", "x", "--slot", "s=http://127.0.0.1:1", *args)

    def assert_fails_with(self, message, *args):
        code, out, err = self.run_dispatcher(*args)
        self.assertEqual((code, out), (1, b""), err)
        self.assertEqual(err.decode().splitlines()[0], "Error: " + message)
        self.assertEqual(self.relay.register_calls(), [])

    def test_refused_files_are_left_untouched(self):
        with sqlite3.connect(self.path) as newer:
            newer.execute("PRAGMA user_version = 7")
        before = read_bytes(self.path)
        self.assert_fails_with(f"opening state file {self.path}: written by a newer kelbo "
                               "(schema version 7, this one reads up to 4)", "--state", self.path)
        self.assertEqual(read_bytes(self.path), before)
        self.assertEqual(sorted(os.listdir(self.directory.name)), ["state.db"])

        with open(self.path, "wb") as garbage:
            garbage.write(b"not a database, only some text " * 200)
        before = read_bytes(self.path)
        self.assert_fails_with(f"opening state file {self.path}: file is not a database",
                               "--state", self.path)
        self.assertEqual(read_bytes(self.path), before)

        missing = os.path.join(self.directory.name, "no", "such", "dir", "state.db")
        self.assert_fails_with(f"opening state file {missing}: unable to open database file",
                               "--state", missing)

    def test_bad_upkeep_flags(self):
        self.assert_fails_with("--history-days must be at least 1", "--history-days", "0",
                               "--state", self.path)
        self.assert_fails_with("--slot-retry-after must not be negative", "--slot-retry-after", "-1")
        self.assertFalse(os.path.exists(self.path))

    def test_help_only_gains_the_new_lines(self):
        code, out, _ = run_kelbo("dispatcher", "run", "--help")
        self.assertEqual(code, 0)
        lines = out.decode().splitlines()
        for line in (
                "      --history-days int            Days of history kept in the --state file (default 30)",
                "      --slot-retry-after int        Seconds a slot that failed a call is passed over "
                "(0 turns this off) (default 30)",
                "      --state string                SQLite file that keeps slots, queue and history "
                "across restarts"):
            self.assertIn(line, lines)


class Restart(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo().start()
        self.addCleanup(self.forgejo.stop)
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.path = os.path.join(self.directory.name, "state.db")

    def start(self, slots, *extra):
        dispatcher = DispatcherProcess(KELBO, self.relay.url, self.forgejo.url, slots,
                                       extra_args=["--state", self.path, *extra], repo="o/r")
        self.addCleanup(dispatcher.kill)
        return dispatcher.wait_until_listening()

    def comment(self, dispatcher, issue, text):
        self.assertEqual(dispatcher.post_event(event="issue_comment", repo="o/r", issue=issue,
                                               user="ana", comment=text), (200, b""))

    def test_slots_queue_and_history_survive_and_unconfigured_slots_are_dropped(self):
        one = StandInSlot("slot-1").start()
        self.addCleanup(one.stop)
        two = StandInSlot("slot-2").start()
        self.addCleanup(two.stop)
        first = self.start([("slot-1", one.url), ("slot-2", two.url)])
        for issue in (1, 2, 3, 4):
            self.comment(first, issue, f"/claude work on {issue}")
        slots_before = json.loads(first.request("GET", "/slots")[2])["slots"]
        history_before = json.loads(first.request("GET", "/history?limit=1000")[2])
        self.assertEqual(first.stop(), 0)

        three = StandInSlot("slot-3").start()
        self.addCleanup(three.stop)
        second = self.start([("slot-1", one.url), ("slot-3", three.url)])
        held_by_two = slots_before["slot-2"]["assigned_issue"]
        second.wait_for_line(f"dispatcher: dropping saved slot slot-2 (no longer configured, "
                             f"held issue={held_by_two} repo=o/r)")
        self.assertIn(f"dispatcher: state file {self.path}: 2 queued", second.lines())
        # slot-1 keeps its work; the new slot-3 starts free and the drain hands it issue 3.
        wait_until(lambda: json.loads(second.request("GET", "/slots")[2])["slots"]["slot-3"]["status"] == "busy")
        slots = json.loads(second.request("GET", "/slots")[2])
        self.assertEqual(slots["slots"]["slot-1"], slots_before["slot-1"])
        self.assertEqual(slots["slots"]["slot-3"]["assigned_issue"], 3)
        self.assertEqual([entry["evt"]["issue"] for entry in json.loads(second.request("GET", "/queue")[2])], [4])
        self.assertEqual(three.messages()[0], json.dumps(
            {"dispatcher_url": json.loads(one.messages()[0])["dispatcher_url"].replace(str(first.port), str(second.port)),
             "event": "dispatch", "intent": "work on 3", "issue": 3, "repo": "o/r", "title": "", "user": "ana"},
            separators=(",", ":")))
        history = json.loads(second.request("GET", "/history?limit=1000")[2])
        self.assertEqual(history[-len(history_before):], history_before)
        self.assertEqual(history[0]["kind"], "drained")
        self.assertEqual(second.stop(), 0)


class CrashSafety(unittest.TestCase):
    """Several clients send a burst of mixed events; the dispatcher is killed with SIGKILL in the
    middle of it and restarted on the same file."""

    ISSUES = 40
    STOPPED_ISSUES = range(1, 6)  # stops go only here, so every other issue must be accounted for
    OPERATIONS = 500
    KILL_AFTER = 180
    CLIENTS = 8

    def test_sigkill_mid_burst_loses_nothing_answered(self):
        journal = Journal()
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        path = os.path.join(directory.name, "state.db")
        with StandInRelay() as relay, StandInForgejo() as forgejo:
            slots = [StandInSlot(f"slot-{n}", journal=journal).start() for n in range(1, 5)]
            try:
                self.run_burst(relay, forgejo, slots, journal, path)
            finally:
                for slot in slots:
                    slot.stop()

    def plan(self):
        generator = random.Random(99)
        steps = []
        for n in range(self.OPERATIONS):
            roll = generator.random()
            if roll < 0.80:
                steps.append(("request", generator.randint(1, self.ISSUES), n))
            elif roll < 0.90:
                steps.append(("stop", generator.choice(self.STOPPED_ISSUES), n))
            else:
                steps.append(("free", f"slot-{generator.randint(1, 4)}", n))
        return steps

    def run_burst(self, relay, forgejo, slots, journal, path):
        config = [(slot.name, slot.url) for slot in slots]
        port = free_port()
        first = DispatcherProcess(KELBO, relay.url, forgejo.url, config, port=port,
                                  extra_args=["--state", path], repo="o/r")
        self.addCleanup(first.kill)
        first.wait_until_listening()

        answered = []  # (kind, target) of every event answered 200, in order of answer
        lock = threading.Lock()
        killed = threading.Event()
        snapshot = []  # the queue just before the kill

        def perform(step):
            kind, target, n = step
            if killed.is_set():
                return
            if kind == "free":
                journal.add(target, Journal.RELEASE)
                path_, body = "/slot/free", {"slot": target}
            else:
                text = "/claude stop" if kind == "stop" else f"/claude step {n}"
                path_, body = "/wakeup", {"event": "issue_comment", "repo": "o/r", "issue": target,
                                          "user": "ana", "comment": text}
            try:
                status = request(port, "POST", path_, json.dumps(body), timeout=30)[0]
            except OSError:
                return
            with lock:
                if status == 200:
                    answered.append((kind, target))
                if len(answered) >= self.KILL_AFTER and not killed.is_set():
                    killed.set()
                    listing = request(port, "GET", "/queue", timeout=10)[2]
                    first.process.kill()
                    snapshot.extend(entry["evt"]["issue"] for entry in json.loads(listing))

        with concurrent.futures.ThreadPoolExecutor(self.CLIENTS) as pool:
            list(pool.map(perform, self.plan(), timeout=120))
        self.assertTrue(killed.is_set(), "the dispatcher was killed mid-burst")
        first.kill()
        self.assertEqual(first.process.returncode, -9)
        second = DispatcherProcess(KELBO, relay.url, forgejo.url, config, port=port,
                                   extra_args=["--state", path], repo="o/r")
        self.addCleanup(second.kill)
        second.wait_until_listening()
        queue = [entry["evt"]["issue"] for entry in json.loads(second.request("GET", "/queue")[2])]
        listing = json.loads(second.request("GET", "/slots")[2])["slots"]

        dispatched = set()
        for _, body in list(journal.entries):
            if body != Journal.RELEASE and json.loads(body).get("event") == "dispatch":
                dispatched.add(json.loads(body)["issue"])
        requested = {target for kind, target in answered if kind == "request"}
        lost = sorted(issue for issue in requested - set(self.STOPPED_ISSUES)
                      if issue not in dispatched and issue not in queue)
        self.assertEqual(lost, [], "answered requests neither handed to a slot nor queued")

        busy = [slot["assigned_issue"] for slot in listing.values() if slot["status"] == "busy"]
        self.assertEqual(len(busy), len(set(busy)), "an issue on two slots")
        self.assertEqual(len(queue), len(set(queue)))
        # Entries that were queued before the kill keep their order (requests still under way
        # at the kill may have added entries at the back, or removed some).
        self.assertGreater(len(snapshot), 5)
        position = {issue: n for n, issue in enumerate(snapshot)}
        kept = [issue for issue in queue if issue in position]
        self.assertEqual(kept, sorted(kept, key=position.get))

        # Let the restarted dispatcher hand out everything: each slot reports free in turn.
        for _ in range(len(queue) + 1):
            for slot in slots:
                journal.add(slot.name, Journal.RELEASE)
                self.assertEqual(second.request("POST", "/slot/free", json.dumps({"slot": slot.name}))[0], 200)
            wait_until(lambda: self.settled(second), 30, "drains to settle")
        self.assertEqual(json.loads(second.request("GET", "/queue")[2]), [])
        self.assertEqual(journal.violations(), [], "a slot handed work twice, or an issue on two slots")
        self.assertEqual(second.stop(), 0)

    @staticmethod
    def settled(dispatcher):
        import time
        first = dispatcher.request("GET", "/slots")[2]
        time.sleep(0.2)
        return dispatcher.request("GET", "/slots")[2] == first


if __name__ == "__main__":
    unittest.main()
