"""One run per comment: a delivery repeated by the relay is acted on once."""

import json
import unittest

from harness import KELBO
from standins import DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, wait_until


class Duplicates(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo(login="kelbo-bot").start()
        self.addCleanup(self.forgejo.stop)
        self.slots = [StandInSlot(name).start() for name in ("slot-1", "slot-2")]
        for slot in self.slots:
            self.addCleanup(slot.stop)

    def start(self, *extra_args):
        dispatcher = DispatcherProcess(KELBO, self.relay.url, self.forgejo.url,
                                       [(s.name, s.url) for s in self.slots], repo="o/r",
                                       extra_args=extra_args)
        self.addCleanup(dispatcher.kill)
        return dispatcher.wait_until_listening()

    def deliver(self, dispatcher, times, **extra):
        for _ in range(times):
            status, body = dispatcher.post_event(event="issue_comment", repo="o/r", issue=4,
                                                 user="ana", comment="/claude fix the build", **extra)
            self.assertEqual((status, body), (200, b""))

    def slot_messages(self):
        return sum(len(slot.messages()) for slot in self.slots)

    def history_kinds(self, dispatcher):
        _, _, body = dispatcher.request("GET", "/history")
        return [entry["kind"] for entry in reversed(json.loads(body))]

    def test_a_repeated_delivery_is_acted_on_once(self):
        for name, args, extra in (("comment id", (), {"comment_id": 77}),
                                  ("window", ("--dedup-window", "60"), {})):
            with self.subTest(name):
                dispatcher = self.start(*args)
                before = (self.slot_messages(), len(self.forgejo.recorded()))
                self.deliver(dispatcher, 3, **extra)
                self.assertEqual(self.slot_messages() - before[0], 1)
                self.assertEqual(len(self.forgejo.recorded()) - before[1], 1)
                self.assertEqual(self.history_kinds(dispatcher),
                                 ["command", "assigned", "duplicate", "duplicate"])
                line = 'dispatcher: ignoring repeated delivery of a comment on o/r#4 by "ana"'
                wait_until(lambda: dispatcher.lines().count(line) == 2, message=line)
                dispatcher.stop()

    def test_without_an_id_or_a_window_the_same_text_is_a_follow_up(self):
        dispatcher = self.start()
        self.deliver(dispatcher, 3)
        self.assertEqual(self.slot_messages(), 3)
        self.assertEqual(self.history_kinds(dispatcher),
                         ["command", "assigned", "command", "follow_up", "command", "follow_up"])

    def test_two_comments_with_the_same_text_are_two_commands(self):
        dispatcher = self.start()
        self.deliver(dispatcher, 1, comment_id=1)
        self.deliver(dispatcher, 1, comment_id=2)
        self.deliver(dispatcher, 1, comment_id=1)
        self.assertEqual(self.slot_messages(), 2)
        self.assertEqual(self.history_kinds(dispatcher)[-1], "duplicate")


if __name__ == "__main__":
    unittest.main()
