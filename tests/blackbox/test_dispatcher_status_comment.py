"""dispatcher run --status-comment against the stand-in Forgejo: one comment per request, edited
as it moves, the edit rate limit, a deleted or uneditable comment, a restart, the reaction."""

import json
import os
import tempfile
import time
import unittest

from harness import KELBO
from standins import DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, wait_until


def headline(body):
    """The first line of a status comment, without the times that change from run to run."""
    first = body.split("\n", 1)[0]
    for cut in (" since ", " took ", ","):
        first = first.split(cut, 1)[0]
    return first


class StatusComments(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo().start()
        self.addCleanup(self.forgejo.stop)
        self.slot = StandInSlot("slot-1").start()
        self.addCleanup(self.slot.stop)
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.state = os.path.join(self.directory.name, "state.db")

    def start(self, interval_ms=100, *extra):
        dispatcher = DispatcherProcess(
            KELBO, self.relay.url, self.forgejo.url, [("slot-1", self.slot.url)], repo="o/r",
            extra_args=["--status-comment", "--state", self.state, *extra],
            env={"KELBO_STATUS_EDIT_INTERVAL_MS": str(interval_ms)})
        self.addCleanup(dispatcher.kill)
        return dispatcher.wait_until_listening()

    def command(self, dispatcher, issue, text):
        """A comment written on Forgejo, then delivered as the relay would; returns its id."""
        comment_id = self.forgejo.add_command("o/r", issue, text)
        self.assertEqual(dispatcher.post_event(event="issue_comment", repo="o/r", issue=issue,
                                               user="ana", comment=text, comment_id=comment_id),
                         (200, b""))
        return comment_id

    def free(self, dispatcher, summary=None):
        body = {"slot": "slot-1"} if summary is None else {"slot": "slot-1", "summary": summary}
        self.assertEqual(dispatcher.request("POST", "/slot/free", json.dumps(body))[0], 200)

    def status_comments(self, issue):
        return [c for c in self.forgejo.recorded() if c["issue"] == issue]

    def wait_for_text(self, issue, fragment):
        def shown():
            comments = self.status_comments(issue)
            return comments and fragment in comments[-1]["current"]
        wait_until(shown, 15, f"{fragment!r} on issue {issue}")

    def test_a_request_from_third_in_the_queue_to_its_summary_is_one_comment(self):
        dispatcher = self.start()
        commands = [self.command(dispatcher, issue, f"/claude work on {issue}") for issue in (1, 2, 3, 4)]
        self.wait_for_text(4, "position 3 of 3 in the queue, 1 of 1 slots busy")
        self.free(dispatcher)
        self.wait_for_text(4, "position 2 of 2")
        self.free(dispatcher)
        self.wait_for_text(4, "position 1 of 1")
        self.free(dispatcher)
        self.wait_for_text(4, "**Working** — **slot-1** since ")
        commands.append(self.command(dispatcher, 4, "/claude also update the docs"))
        self.wait_for_text(4, "Follow-up by @ana: also update the docs")
        self.free(dispatcher, "Reworked the parser.\n\nDocs updated.")
        self.wait_for_text(4, "> Docs updated.")

        [comment] = self.status_comments(4)
        shown = [headline(comment["body"])] + [headline(edit) for edit in comment["edits"]]
        seen = [text for n, text in enumerate(shown) if n == 0 or shown[n - 1] != text]
        self.assertEqual(seen, ["**Queued** — position 3 of 3 in the queue",
                                "**Queued** — position 2 of 2 in the queue",
                                "**Queued** — position 1 of 1 in the queue",
                                "**Working** — **slot-1**", "**Finished** — **slot-1**"])
        self.assertRegex(comment["current"],
                         r"^\*\*Finished\*\* — \*\*slot-1\*\* took \d+s\.\n\n"
                         r"Request by @ana: work on 4\n\n"
                         r"- \d\d:\d\d Follow-up by @ana: also update the docs\n\n"
                         r"Summary from the agent:\n\n> Reworked the parser\.\n>\n> Docs updated\.\n$")
        # One comment per request and no other; every command got its reaction.
        self.assertEqual(sorted(c["issue"] for c in self.forgejo.recorded()), [1, 2, 3, 4])
        for comment_id in commands:
            wait_until(lambda: self.forgejo.comments[comment_id - 1]["reactions"] == ["eyes"])
        history = json.loads(dispatcher.request("GET", "/history?limit=3")[2])
        self.assertIn({"kind": "freed", "slot": "slot-1",
                       "detail": "Reworked the parser.\n\nDocs updated."},
                      [{k: entry[k] for k in ("kind", "slot", "detail") if k in entry} for entry in history])
        self.assertEqual(dispatcher.stop(), 0)

    def test_edits_wait_for_the_interval_and_the_newest_text_wins(self):
        dispatcher = self.start(3000)
        self.command(dispatcher, 1, "/claude go")
        self.wait_for_text(1, "**Working**")
        started = time.monotonic()
        for n in (1, 2, 3):
            self.command(dispatcher, 1, f"/claude step {n}")
        self.wait_for_text(1, "Follow-up by @ana: step 3")
        waited = time.monotonic() - started
        [comment] = self.status_comments(1)
        self.assertEqual(len(comment["edits"]), 1, comment["edits"])
        self.assertGreater(waited, 2.0)
        for n in (1, 2, 3):
            self.assertIn(f"Follow-up by @ana: step {n}", comment["current"])
        self.assertEqual(dispatcher.stop(), 0)

    def test_a_deleted_comment_is_written_anew_and_a_refused_edit_is_retried(self):
        dispatcher = self.start()
        self.command(dispatcher, 1, "/claude go")
        self.wait_for_text(1, "**Working**")
        [first] = self.status_comments(1)
        self.forgejo.delete_comment(first["id"])
        self.command(dispatcher, 1, "/claude step 1")
        self.wait_for_text(1, "step 1")
        dispatcher.wait_for_line(f"dispatcher: status comment {first['id']} was deleted; writing it anew")
        second = self.status_comments(1)[-1]
        self.assertNotEqual(second["id"], first["id"])

        self.forgejo.may_edit = False
        self.command(dispatcher, 1, "/claude step 2")
        dispatcher.wait_for_line("dispatcher: edit status comment failed: Forgejo returned HTTP 403: ")
        self.forgejo.may_edit = True
        self.wait_for_text(1, "step 2")
        self.assertEqual(len(self.status_comments(1)), 2)
        self.assertEqual(dispatcher.stop(), 0)

    def test_a_restart_keeps_editing_the_same_comments(self):
        first = self.start()
        self.command(first, 1, "/claude go")
        self.command(first, 2, "/claude next")
        self.wait_for_text(2, "position 1 of 1")
        self.wait_for_text(1, "**Working**")
        self.assertEqual(first.stop(), 0)

        second = self.start()
        [working] = self.status_comments(1)
        slots = json.loads(second.request("GET", "/slots")[2])["slots"]
        self.assertEqual(slots["slot-1"]["status_comment_id"], working["id"])
        self.free(second, "done")
        self.wait_for_text(1, "**Finished**")
        self.wait_for_text(2, "**Working**")
        self.assertEqual(sorted(c["issue"] for c in self.forgejo.recorded()), [1, 2])
        # The status page links the working slot's issue to its status comment.
        link = f'href="{self.forgejo.url}/o/r/issues/2#issuecomment-{self.status_comments(2)[0]["id"]}"'
        self.assertIn(link, second.request("GET", "/ui")[2].decode())
        self.assertEqual(second.stop(), 0)


class WithoutStatusComments(unittest.TestCase):
    def test_a_summary_is_one_plain_comment_and_nothing_is_edited_or_reacted_to(self):
        with StandInRelay() as relay, StandInForgejo() as forgejo, StandInSlot("slot-1") as slot:
            dispatcher = DispatcherProcess(KELBO, relay.url, forgejo.url, [("slot-1", slot.url)],
                                           repo="o/r")
            self.addCleanup(dispatcher.kill)
            dispatcher.wait_until_listening()
            for summary in ("Fixed it.", None):
                comment_id = forgejo.add_command("o/r", 1, "/claude go")
                self.assertEqual(dispatcher.post_event(event="issue_comment", repo="o/r", issue=1,
                                                       user="ana", comment="/claude go",
                                                       comment_id=comment_id), (200, b""))
                body = {"slot": "slot-1"} if summary is None else {"slot": "slot-1", "summary": summary}
                self.assertEqual(dispatcher.request("POST", "/slot/free", json.dumps(body))[0], 200)
                wait_until(lambda: len(forgejo.recorded()) >= 2)
            time.sleep(0.3)
            self.assertEqual([c["body"] for c in forgejo.recorded()],
                             ["Picked up by **slot-1** — I'll get started on: go",
                              "**slot-1** finished: Fixed it.",
                              "Picked up by **slot-1** — I'll get started on: go"])
            self.assertEqual({r.method for r in forgejo.requests}, {"POST", "GET"})
            self.assertFalse(any("/reactions" in r.path for r in forgejo.requests))
            self.assertEqual(dispatcher.stop(), 0)


if __name__ == "__main__":
    unittest.main()
