"""The dispatcher's HTTP service end to end: events in, slot messages, comments, listings."""

import json
import re
import threading
import unittest

from harness import KELBO
from standins import DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, free_port, wait_until


def assert_last_line(test, dispatcher, text):
    """The log line arrives through a pipe: wait for it, then check nothing came after it."""
    dispatcher.wait_for_line(text)
    test.assertEqual(dispatcher.lines()[-1], text)

PLAIN = "text/plain; charset=utf-8"
BUSY = ("All slots are currently busy — your request has been queued and will be picked up "
        "when one becomes available.")
TIME = r'"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)"'


class Routing(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo().start()
        self.addCleanup(self.forgejo.stop)
        self.slots = {}

    def slot(self, name, **kwargs):
        listener = StandInSlot(name, **kwargs).start()
        self.addCleanup(listener.stop)
        self.slots[name] = listener
        return listener

    def start(self, slots):
        dispatcher = DispatcherProcess(KELBO, self.relay.url, self.forgejo.url, slots, repo="o/r")
        self.addCleanup(dispatcher.kill)
        dispatcher.wait_until_listening()
        self.self_url = json.loads(self.relay.register_calls()[0][1])["url"][: -len("/wakeup")]
        return dispatcher

    def dispatch_message(self, issue, intent, title="", user=""):
        return json.dumps({"dispatcher_url": self.self_url, "event": "dispatch", "intent": intent,
                           "issue": issue, "repo": "o/r", "title": title, "user": user},
                          separators=(",", ":")).replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")

    def comments(self):
        return [(c["repo"], c["issue"], c["body"]) for c in self.forgejo.recorded()]

    def comment(self, dispatcher, issue, text, **extra):
        status, body = dispatcher.post_event(event="issue_comment", repo="o/r", issue=issue,
                                             comment=text, **extra)
        self.assertEqual((status, body), (200, b""))

    def test_the_whole_loop(self):
        one = self.slot("slot-1")
        dispatcher = self.start([("slot-1", one.url)])

        self.comment(dispatcher, 144, "Please /claude fix the <flaky> test\nthanks", title="Flaky & slow", user="ana")
        self.assertEqual(one.messages(), [self.dispatch_message(144, "fix the <flaky> test", "Flaky & slow", "ana")])
        self.assertEqual(self.comments(), [("o/r", 144, "Picked up by **slot-1** — I'll get started on: fix the <flaky> test")])
        self.assertEqual(self.forgejo.recorded()[0]["authorization"], "token x")

        self.comment(dispatcher, 144, "/claude also update the docs")
        self.assertEqual(one.messages()[-1], self.dispatch_message(144, "also update the docs"))
        self.assertEqual(self.comments()[-1], ("o/r", 144, "**slot-1** received your follow-up: also update the docs"))

        self.comment(dispatcher, 200, "/claude")
        self.comment(dispatcher, 200, "/claude second thoughts")
        self.assertEqual(self.comments()[-2:], [
            ("o/r", 200, BUSY),
            ("o/r", 200, "Your request is already queued — updated the intent to: second thoughts")])

        status, headers, body = dispatcher.request("GET", "/slots")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        self.assertRegex(body.decode(), "^" + re.escape(
            f'{{"queue_length":1,"slots":{{"slot-1":{{"Config":{{"Name":"slot-1","URL":"{one.url}"}},'
            '"status":"busy","assigned_issue":144,"assigned_repo":"o/r","assigned_at":') + TIME + r"}}}\n$")
        status, _, body = dispatcher.request("GET", "/queue")
        self.assertEqual(body, b'[{"evt":{"event":"issue_comment","repo":"o/r","issue":200,'
                               b'"comment":"/claude second thoughts"},"intent":"second thoughts"}]\n')

        status, _, body = dispatcher.request("POST", "/slot/free", '{"slot":"slot-1"}')
        self.assertEqual((status, body), (200, b""))
        wait_until(lambda: len(one.messages()) == 3, message="the queued request")
        self.assertEqual(one.messages()[-1], self.dispatch_message(200, "second thoughts"))
        wait_until(lambda: len(self.comments()) == 5, message="the drain's comment")
        self.assertEqual(self.comments()[-1], ("o/r", 200, "Picked up by **slot-1** — I'll get started on: second thoughts"))

        self.comment(dispatcher, 200, "/claude STOP")
        self.assertEqual(one.messages()[-1], '{"event":"stop","issue":200,"repo":"o/r"}')
        self.assertEqual(self.comments()[-1], ("o/r", 200, "Stopping work on this issue."))
        status, _, body = dispatcher.request("GET", "/slots")
        self.assertIn(b'"status":"free","assigned_at":"', body)  # the stop keeps the time

        dispatcher.post_event(event="pull_request_closed", repo="o/r", issue=77, status="merged")
        dispatcher.post_event(event="action_run", repo="o/r", branch="main", status="failure")
        dispatcher.post_event(event="push", repo="o/r")
        dispatcher.wait_for_line('dispatcher: ignoring event type "push"')
        self.assertEqual(dispatcher.lines()[3:], [
            "dispatcher: assigned issue=144 repo=o/r to slot=slot-1",
            "dispatcher: routed follow-up for issue=144 repo=o/r to existing slot=slot-1",
            "dispatcher: queued issue=200 repo=o/r (queue len=1)",
            "dispatcher: updated queued intent for issue=200 repo=o/r",
            "dispatcher: slot slot-1 marked free",
            "dispatcher: queue drain: assigned issue=200 repo=o/r to slot=slot-1",
            "dispatcher: slot slot-1 marked free after stop",
            "dispatcher: PR#77 merged in repo=o/r — stopping any assigned slot",
            "dispatcher: no busy slot found for stop: repo=o/r issue=77",
            "dispatcher: action_run event repo=o/r branch=main status=failure (no action)",
            'dispatcher: ignoring event type "push"',
        ])

    def test_slots_that_do_not_prove_themselves_are_passed_over(self):
        wrong = self.slot("a-wrong", health="wrong")
        no_content = self.slot("b-nocontent", health="204")
        refusing = self.slot("c-refusing", wakeup_status=500)
        good = self.slot("d-good", health="empty")
        dispatcher = self.start([("a-wrong", wrong.url), ("b-nocontent", no_content.url),
                                 ("c-refusing", refusing.url), ("d-good", good.url),
                                 ("e-down", f"http://127.0.0.1:{free_port()}")])
        self.comment(dispatcher, 1, "/claude go")
        self.assertEqual(len(good.messages()), 1)
        self.assertEqual(wrong.messages() + no_content.messages(), [])
        lines = dispatcher.wait_for_line("dispatcher: assigned issue=1 repo=o/r to slot=d-good") and dispatcher.lines()
        self.assertIn('dispatcher: slot a-wrong identity check failed: identity mismatch: '
                      'expected "a-wrong", got "a-wrong-other"', lines)
        self.assertIn("dispatcher: slot b-nocontent identity check failed: healthz returned 204", lines)
        self.assertIn("dispatcher: slot c-refusing unreachable: slot returned HTTP 500: ", lines)
        self.assertEqual(lines[-1], "dispatcher: assigned issue=1 repo=o/r to slot=d-good")

        self.comment(dispatcher, 2, "/claude next")
        dispatcher.wait_for_line("dispatcher: queued issue=2 repo=o/r (queue len=1)")
        self.assertTrue(any(line.startswith("dispatcher: slot e-down identity check failed: healthz unreachable: Get ")
                            for line in dispatcher.lines()), dispatcher.lines())
        self.assertEqual(self.comments()[-1], ("o/r", 2, BUSY))

    def test_slow_slot_times_out_without_freezing_the_endpoints(self):
        slow = self.slot("a-slow", delay=30)
        good = self.slot("b-good")
        dispatcher = self.start([("a-slow", slow.url), ("b-good", good.url)])
        delivery = threading.Thread(target=self.comment, args=(dispatcher, 3, "/claude patient"))
        delivery.start()
        wait_until(lambda: slow.events_seen(), message="the identity check to reach the slow slot")
        self.assertEqual(dispatcher.request("GET", "/healthz", timeout=5)[0], 200)
        self.assertTrue(delivery.is_alive(), "the delivery still waits on the slow slot")
        delivery.join(30)
        dispatcher.wait_for_line("dispatcher: assigned issue=3 repo=o/r to slot=b-good")
        self.assertTrue(any(line.startswith(f'dispatcher: slot a-slow identity check failed: healthz unreachable: Get "{slow.url}/healthz": ')
                            for line in dispatcher.lines()), dispatcher.lines())
        assert_last_line(self, dispatcher, "dispatcher: assigned issue=3 repo=o/r to slot=b-good")

    def test_unreachable_busy_slot_drops_the_follow_up_with_a_notice(self):
        one = self.slot("slot-1")
        dispatcher = self.start([("slot-1", one.url)])
        self.comment(dispatcher, 5, "/claude start")
        one.wakeup_status = 503
        self.comment(dispatcher, 5, "/claude more")
        self.assertEqual(self.comments()[-1], ("o/r", 5, "**slot-1** could not be reached — your follow-up was not delivered: more"))
        assert_last_line(self, dispatcher, "dispatcher: sticky slot slot-1 unreachable: slot returned HTTP 503: ")
        self.assertEqual(dispatcher.request("GET", "/queue")[2], b"[]\n")

    def test_failed_comment_is_logged(self):
        self.forgejo.status = 404
        one = self.slot("slot-1")
        dispatcher = self.start([("slot-1", one.url)])
        self.comment(dispatcher, 5, "/claude start")
        assert_last_line(self, dispatcher, 'dispatcher: post ack comment failed: Forgejo returned HTTP 404: {"message":"refused"}')
        self.assertIn(b'"status":"busy"', dispatcher.request("GET", "/slots")[2])

    def test_request_errors(self):
        dispatcher = self.start([("slot-1", f"http://127.0.0.1:{free_port()}")])
        cases = [
            ("GET", "/wakeup", None, 405, b"method not allowed\n"),
            ("POST", "/wakeup", "not json", 400, b"invalid JSON\n"),
            ("POST", "/wakeup", '{"event":"issue_comment","issue":"144"}', 400, b"invalid JSON\n"),
            ("POST", "/wakeup", '{"event":"x","repo":"o/r"}' + " " * 70000, 200, b""),
            ("POST", "/wakeup", '{"event":"x","comment":"' + "a" * 70000 + '"}', 400, b"invalid JSON\n"),
            ("GET", "/slot/free", None, 405, b"method not allowed\n"),
            ("POST", "/slot/free", "{}", 400, b"slot is required\n"),
            ("POST", "/slot/free", '{"slot":"nope"}', 404, b"unknown slot\n"),
            ("POST", "/slots", "", 405, b"method not allowed\n"),
            ("GET", "/slots/", None, 404, b"404 page not found\n"),
            ("DELETE", "/queue", None, 405, b"method not allowed\n"),
            ("GET", "/broadcast", None, 405, b"method not allowed\n"),
            ("POST", "/broadcast", "[1,2]", 400, b"invalid JSON\n"),
            ("POST", "/broadcast", "null", 400, b"invalid JSON\n"),
            ("POST", "/broadcast", '{"a":"' + "b" * 70000 + '"}', 400, b"invalid JSON\n"),
            ("PROPFIND", "/healthz", None, 200, b""),
            ("POST", "/healthz", "x", 200, b""),
        ]
        for method, path, body, status, reply in cases:
            got_status, headers, got = dispatcher.request(method, path, body)
            self.assertEqual((got_status, got), (status, reply), (method, path))
            if status >= 400:
                self.assertEqual(headers["Content-Type"], PLAIN)
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
        self.assertEqual(self.relay.register_calls()[-1][0], "POST")

    def test_repository_outside_owner_name_form_is_ignored(self):
        one = self.slot("slot-1")
        dispatcher = self.start([("slot-1", one.url)])
        status, _ = dispatcher.post_event(event="issue_comment", repo="o/../../admin", issue=1,
                                          comment="/claude escalate")
        self.assertEqual(status, 200)
        assert_last_line(self, dispatcher, 'dispatcher: ignoring event with invalid repo "o/../../admin"')
        self.assertEqual((one.messages(), self.comments()), ([], []))

    def test_events_for_another_repository_or_issue_change_nothing(self):
        one = self.slot("slot-1")
        dispatcher = self.start([("slot-1", one.url)])
        self.comment(dispatcher, 3, "/claude keep going")
        placed = (one.messages(), self.comments())
        cases = [
            (dict(event="issue_comment", repo="someone-else/private-repo", issue=3,
                  comment="/claude stop"),
             'dispatcher: ignoring event for repo "someone-else/private-repo" (serving "o/r")'),
            (dict(event="pull_request_closed", repo="o/r-fork", issue=3, status="merged"),
             'dispatcher: ignoring event for repo "o/r-fork" (serving "o/r")'),
            (dict(event="issue_comment", repo="o/r", issue=0, comment="/claude escalate"),
             "dispatcher: ignoring event with invalid issue number 0"),
            (dict(event="pull_request_closed", repo="o/r", issue=-7, status="closed"),
             "dispatcher: ignoring event with invalid issue number -7"),
        ]
        for event, line in cases:
            with self.subTest(event=event):
                self.assertEqual(dispatcher.post_event(**event), (200, b""))
                assert_last_line(self, dispatcher, line)
        self.assertEqual((one.messages(), self.comments()), placed)
        self.assertIn(b'"status":"busy"', dispatcher.request("GET", "/slots")[2])

    def test_outside_values_cannot_forge_log_lines(self):
        dispatcher = self.start([("slot-1", self.slot("slot-1").url)])
        forged = "main\n2026/01/02 10:00:00 dispatcher: slot slot-1 marked free"
        status, _ = dispatcher.post_event(event="action_run", repo="o/r\r", branch=forged,
                                          status="success\x1b[2K\t\u2028caf\u00e9")
        self.assertEqual(status, 200)
        line = ("dispatcher: action_run event repo=o/r\\r branch=main\\n2026/01/02 10:00:00 "
                "dispatcher: slot slot-1 marked free status=success\\x1b[2K\\t\\u2028caf\u00e9 (no action)")
        assert_last_line(self, dispatcher, line)
        self.assertEqual(sum(b"action_run" in raw for raw in dispatcher.raw_lines()), 1)

    def test_stop_cancels_a_queued_request(self):
        one = self.slot("slot-1")
        dispatcher = self.start([("slot-1", one.url)])
        self.comment(dispatcher, 1, "/claude busy")
        self.comment(dispatcher, 2, "/claude waiting")
        self.comment(dispatcher, 2, "/claude cancel")
        assert_last_line(self, dispatcher, "dispatcher: removed queued request for stop: repo=o/r issue=2")
        self.assertEqual(dispatcher.request("GET", "/queue")[2], b"[]\n")
        self.assertEqual(self.comments()[-1], ("o/r", 2, "Stopping work on this issue."))


if __name__ == "__main__":
    unittest.main()
