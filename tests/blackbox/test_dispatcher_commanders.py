"""Whose /claude comments count: never the dispatcher's own, and only permitted users' when asked."""

import json
import unittest

from harness import KELBO, run_kelbo
from standins import DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, free_port

REFUSAL = "@{} you are not allowed to direct agents on this repository."


class CommandersTestCase(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo(login="Kelbo-Bot").start()
        self.addCleanup(self.forgejo.stop)
        self.slot = StandInSlot("slot-1").start()
        self.addCleanup(self.slot.stop)

    def start(self, *extra_args):
        dispatcher = DispatcherProcess(KELBO, self.relay.url, self.forgejo.url,
                                       [("slot-1", self.slot.url)], repo="o/r", extra_args=extra_args)
        self.addCleanup(dispatcher.kill)
        return dispatcher.wait_until_listening()

    def comment(self, dispatcher, issue, text, user):
        status, body = dispatcher.post_event(event="issue_comment", repo="o/r", issue=issue,
                                             comment=text, user=user)
        self.assertEqual((status, body), (200, b""))

    def comments(self):
        return [(c["issue"], c["body"]) for c in self.forgejo.recorded()]

    def slot_status(self, dispatcher):
        _, _, body = dispatcher.request("GET", "/slots")
        return json.loads(body)["slots"]["slot-1"]["status"]


class OwnComments(CommandersTestCase):
    def test_own_acknowledgement_echoed_back_stops_nothing(self):
        dispatcher = self.start()
        self.assertIn('dispatcher: acting as Forgejo user "Kelbo-Bot"', dispatcher.lines())
        self.comment(dispatcher, 5, "/claude fix the bug, and if stuck reply /claude stop", "ana")
        self.assertEqual(len(self.slot.messages()), 1)
        ack = self.comments()[0][1]
        self.assertIn("/claude stop", ack)

        self.comment(dispatcher, 5, ack, "kelbo-bot")
        self.comment(dispatcher, 5, "/claude " * 9, "KELBO-BOT")
        self.assertEqual(self.slot_status(dispatcher), "busy")
        self.assertEqual(len(self.slot.messages()), 1)
        self.assertEqual(len(self.comments()), 1)

    def test_bot_user_flag_and_failed_look_up(self):
        dispatcher = self.start("--bot-user", "helper")
        self.assertIn('dispatcher: acting as Forgejo user "helper"', dispatcher.lines())
        self.assertFalse([r for r in self.forgejo.requests if r.path == "/api/v1/user"])
        self.comment(dispatcher, 6, "/claude go", "Helper")
        self.assertEqual(self.slot.messages(), [])
        dispatcher.stop()

        self.forgejo.login = None
        dispatcher = self.start()
        self.assertIn('dispatcher: could not learn own Forgejo account: Forgejo returned HTTP 401: '
                      '{"message":"token is required","url":"https://forgejo.test/api/swagger"}; '
                      'own comments are not filtered', dispatcher.lines())
        self.comment(dispatcher, 6, "/claude go", "kelbo-bot")
        self.assertEqual(len(self.slot.messages()), 1)


class Commanders(CommandersTestCase):
    def test_allow_list_and_one_refusal_comment_per_user_and_issue(self):
        dispatcher = self.start("--allow-user", "Ana", "--allow-user", "bo")
        self.comment(dispatcher, 1, "/claude start", "ANA")
        self.assertEqual(len(self.slot.messages()), 1)

        for issue, text in ((1, "/claude stop"), (1, "/claude more"), (2, "/claude go")):
            self.comment(dispatcher, issue, text, "eve")
        dispatcher.wait_for_line('dispatcher: refused /claude from "eve" on o/r#2: not in --allow-user')
        self.assertEqual(dispatcher.lines().count(
            'dispatcher: refused /claude from "eve" on o/r#1: not in --allow-user'), 2)
        self.assertEqual(self.slot_status(dispatcher), "busy")
        self.assertEqual(len(self.slot.messages()), 1)
        self.assertEqual(self.comments()[1:], [(1, REFUSAL.format("eve")), (2, REFUSAL.format("eve"))])
        _, _, body = dispatcher.request("GET", "/history")
        refused = [(e["issue"], e["user"], e["detail"]) for e in json.loads(body) if e["kind"] == "refused"]
        self.assertEqual(refused, [(2, "eve", "not in --allow-user")] + [(1, "eve", "not in --allow-user")] * 2)

    def test_each_permission_answer(self):
        self.forgejo.permissions = {"w": "write", "own": "owner", "r": "read", "n": "none",
                                    "f": 403, "e": 500}
        dispatcher = self.start("--require-permission", "write")
        cases = [("w", True, None), ("own", True, None), ("r", False, 'permission "read", needs write'),
                 ("n", False, 'permission "none", needs write'),
                 ("f", False, 'permission look-up failed: Forgejo returned HTTP 403: {"message":"refused"}'),
                 ("e", False, 'permission look-up failed: Forgejo returned HTTP 500: {"message":"refused"}')]
        for issue, (user, allowed, reason) in enumerate(cases, start=10):
            with self.subTest(user=user):
                self.comment(dispatcher, issue, "/claude go", user)
                self.comment(dispatcher, issue, "/claude again", user)
                refusals = [body for i, body in self.comments() if i == issue and body.startswith("@")]
                if allowed:
                    self.assertEqual(refusals, [])
                else:
                    self.assertEqual(refusals, [REFUSAL.format(user)])
                    self.assertIn(f'dispatcher: refused /claude from "{user}" on o/r#{issue}: {reason}',
                                  dispatcher.lines())
        # Answers are kept for a while; failed look-ups are asked again.
        lookups = self.forgejo.permission_lookups
        self.assertEqual([lookups.count(user) for user in ("w", "r", "f", "e")], [1, 1, 2, 2])

    def test_both_rules_must_pass_and_bad_level_is_refused(self):
        self.forgejo.permissions = {"ana": "write", "bo": "admin"}
        dispatcher = self.start("--allow-user", "ana", "--require-permission", "admin")
        self.comment(dispatcher, 3, "/claude go", "ana")
        self.comment(dispatcher, 4, "/claude go", "bo")
        self.assertEqual(self.comments(), [(3, REFUSAL.format("ana")), (4, REFUSAL.format("bo"))])
        self.assertEqual(self.slot.messages(), [])

        for level in ("read", "owner", "Write"):
            code, _, err = run_kelbo("dispatcher", "run", "--relay", self.relay.url, "--forgejo-token",
                                     "x", "--port", str(free_port()), "--slot", "s=http://127.0.0.1:1",
                                     "--require-permission", level)
            self.assertEqual(code, 1)
            self.assertIn(f'invalid --require-permission "{level}": expected write or admin', err.decode())
        self.assertEqual(len(self.relay.register_calls()), 1)


if __name__ == "__main__":
    unittest.main()
