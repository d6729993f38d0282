"""The catch-up sweep: /claude comments that no delivery brought are read from Forgejo and acted
on once, whatever else delivers them; pull requests closed without an event free their slot."""

import json
import os
import tempfile
import time
import unittest

from harness import KELBO, run_kelbo
from standins import DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, free_port, wait_until


class Sweep(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo(login="kelbo-bot").start()
        self.addCleanup(self.forgejo.stop)
        self.slots = [StandInSlot(name).start() for name in ("slot-1", "slot-2")]
        for slot in self.slots:
            self.addCleanup(slot.stop)
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.state = os.path.join(directory.name, "state.db")

    def start(self, *extra_args):
        dispatcher = DispatcherProcess(KELBO, self.relay.url, self.forgejo.url,
                                       [(s.name, s.url) for s in self.slots], repo="o/r",
                                       extra_args=extra_args)
        self.addCleanup(dispatcher.kill)
        return dispatcher.wait_until_listening()

    def listings(self):
        return sum("/issues/comments?" in path for path in self.forgejo.api_reads)

    def wait_for_sweeps(self, count=2):
        """Until `count` more listings were read: the last of them began after this call."""
        target = self.listings() + count
        wait_until(lambda: self.listings() >= target, 20, f"{count} more sweeps")

    def slot_messages(self):
        return [json.loads(m) for slot in self.slots for m in slot.messages()]

    def dispatches(self):
        return [m for m in self.slot_messages() if "intent" in m]

    def acknowledgements(self):
        return self.forgejo.recorded()

    def history_kinds(self, dispatcher):
        _, _, body = dispatcher.request("GET", "/history")
        return [entry["kind"] for entry in reversed(json.loads(body))]

    def metric(self, dispatcher, name):
        _, _, body = dispatcher.request("GET", "/metrics")
        for line in body.decode().splitlines():
            if line.startswith(name + " "):
                return float(line.split()[1])
        return None

    def test_commands_written_while_stopped_are_acted_on_once_after_the_start(self):
        # Older than the new state file, though within the minute each sweep reads back.
        self.forgejo.add_comment(3, "ana", "/claude from before kelbo", created=time.time() - 20)
        first = self.start("--state", self.state)
        wait_until(lambda: self.listings() >= 1, 20, "the sweep at start")
        self.assertEqual(first.stop(), 0)
        self.forgejo.add_issue(4, "Broken build")
        self.forgejo.add_comment(4, "ana", "/claude fix the build")
        self.forgejo.add_comment(4, "ana", "no command here")
        self.forgejo.add_comment(4, "kelbo-bot", "quoting /claude fix the build")

        second = self.start("--state", self.state)
        wait_until(lambda: len(self.dispatches()) == 1, 20, "the swept command")
        message = self.dispatches()[0]
        self.assertEqual((message["issue"], message["title"], message["user"], message["intent"]),
                         (4, "Broken build", "ana", "fix the build"))
        self.assertEqual(self.history_kinds(second), ["swept", "assigned"])
        self.assertEqual(len(self.acknowledgements()), 1)
        self.assertEqual(self.metric(second, "kelbo_dispatcher_swept_total"), 1)
        self.assertEqual(second.stop(), 0)

        # A second restart remembers what was handled: its sweep reads the comment again and
        # does nothing (the busy slot's pull request read ends that sweep).
        reads = len(self.forgejo.api_reads)
        third = self.start("--state", self.state)
        wait_until(lambda: any(p.endswith("/pulls/4") for p in self.forgejo.api_reads[reads:]), 20,
                   "the sweep after the second restart")
        self.assertEqual(len(self.dispatches()), 1)
        self.assertEqual(len(self.acknowledgements()), 1)
        self.assertEqual(third.stop(), 0)

    def test_a_webhook_and_the_sweep_for_one_comment_act_once_in_either_order(self):
        for name in ("slot-3", "slot-4"):
            self.slots.append(StandInSlot(name).start())
            self.addCleanup(self.slots[-1].stop)
        dispatcher = self.start("--sweep-interval", "1")
        cases = [("webhook first", True), ("webhook first", False), ("sweep first", True),
                 ("sweep first", False)]
        for issue, (order, delivered_id) in enumerate(cases, start=20):
            with self.subTest(order=order, with_id=delivered_id):
                comment_id = 500 + issue
                extra = {"comment_id": comment_id} if delivered_id else {}
                before = len(self.dispatches())
                if order == "sweep first":
                    self.forgejo.add_comment(issue, "ana", "/claude look at this", comment_id)
                    wait_until(lambda: len(self.dispatches()) == before + 1, 20, "the sweep")
                status, _ = dispatcher.post_event(event="issue_comment", repo="o/r", issue=issue,
                                                  user="ana", comment="/claude look at this", **extra)
                self.assertEqual(status, 200)
                if order == "webhook first":
                    self.assertEqual(len(self.dispatches()), before + 1)
                    self.forgejo.add_comment(issue, "ana", "/claude look at this", comment_id)
                self.wait_for_sweeps()
                self.assertEqual(len(self.dispatches()), before + 1)
        kinds = self.history_kinds(dispatcher)
        self.assertEqual([kinds.count(kind) for kind in ("command", "swept", "duplicate")], [2, 2, 2])
        self.assertEqual(len(self.acknowledgements()), 4)

    def test_an_edited_comment_is_not_acted_on_again(self):
        written_before = self.forgejo.add_comment(6, "ana", "just a note", created=time.time() - 600)
        dispatcher = self.start("--sweep-interval", "1")
        acted = self.forgejo.add_comment(5, "ana", "/claude tidy up")
        wait_until(lambda: len(self.dispatches()) == 1, 20, "the swept command")
        self.forgejo.edit_comment(acted, "/claude tidy up, and the docs")
        self.forgejo.edit_comment(written_before, "/claude now a command")
        self.wait_for_sweeps()
        self.assertEqual(len(self.dispatches()), 1)
        self.assertEqual(self.history_kinds(dispatcher), ["swept", "assigned"])

    def test_a_failed_sweep_is_logged_and_the_next_one_catches_up(self):
        self.forgejo.listing_status = 500
        dispatcher = self.start("--sweep-interval", "1")
        self.forgejo.add_comment(7, "ana", "/claude retry me")
        line = ('dispatcher: sweep failed: listing comments: Forgejo returned HTTP 500: '
                '{"message":"FindComments","url":"https://forgejo.test/api/swagger"}; '
                'retrying at the next interval')
        dispatcher.wait_for_line(line)
        self.assertGreaterEqual(self.metric(dispatcher, "kelbo_dispatcher_sweep_failures_total"), 1)
        # Intake goes on meanwhile.
        status, _ = dispatcher.post_event(event="issue_comment", repo="o/r", issue=8, user="ana",
                                          comment="/claude delivered", comment_id=9001)
        self.assertEqual((status, len(self.dispatches())), (200, 1))
        self.forgejo.listing_status = None
        wait_until(lambda: len(self.dispatches()) == 2, 20, "the catch-up")
        self.assertIn("retry me", [message["intent"] for message in self.dispatches()])
        self.assertLess(self.metric(dispatcher, "kelbo_dispatcher_sweep_position_age_seconds"), 10)

    def test_a_pull_request_closed_without_an_event_stops_its_slot(self):
        self.forgejo.add_issue(9, "Add the parser", pull=True)
        dispatcher = self.start("--sweep-interval", "1")
        status, _ = dispatcher.post_event(event="issue_comment", repo="o/r", issue=9, user="ana",
                                          comment="/claude review", comment_id=31)
        self.assertEqual(status, 200)
        self.wait_for_sweeps()
        self.assertNotIn("stopped", self.history_kinds(dispatcher))
        self.forgejo.close_pull(9, merged=True)
        wait_until(lambda: "stopped" in self.history_kinds(dispatcher), 20, "the stop")
        self.assertEqual(self.slot_messages()[-1], {"event": "stop", "issue": 9, "repo": "o/r"})
        dispatcher.wait_for_line("dispatcher: PR#9 merged in repo=o/r — stopping any assigned slot")

    def test_the_interval_must_be_whole_non_negative_seconds(self):
        for value, message in (("-1", "--sweep-interval must not be negative"),
                               ("5m", 'invalid --sweep-interval "5m": expected whole seconds')):
            with self.subTest(value=value):
                code, _, err = run_kelbo("dispatcher", "run", "--relay", self.relay.url,
                                         "--port", str(free_port()), "--forgejo-token", "x",
                                         "--slot", "s=http://127.0.0.1:1", "--sweep-interval", value)
                self.assertEqual(code, 1)
                self.assertEqual(err.decode().splitlines()[0], "Error: " + message)


if __name__ == "__main__":
    unittest.main()
