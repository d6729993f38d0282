"""The dispatcher's watch of busy slots, with real `kelbo agent wakeup` listeners: a listener
killed while busy, a listener restarted while busy, and work past --max-busy."""

import json
import signal
import unittest

import test_dispatcher_agents as agents_test
from harness import KELBO
from standins import DispatcherProcess, StandInForgejo, StandInRelay, free_port, wait_until


class BusySlots(unittest.TestCase):
    def start(self, slot_count, *flags, ports=None):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo().start()
        self.addCleanup(self.forgejo.stop)
        port = free_port()
        self.dispatcher_url = f"http://127.0.0.1:{port}"
        self.agents = [self.listener(f"kelbo-slot-{n}", (ports or {}).get(n)) for n in range(1, slot_count + 1)]
        self.dispatcher = DispatcherProcess(
            KELBO, self.relay.url, self.forgejo.url,
            [(a.slot, f"http://127.0.0.1:{a.port}") for a in self.agents], port=port, repo="o/r",
            extra_args=flags)
        self.addCleanup(self.dispatcher.kill)
        self.dispatcher.wait_until_listening()
        self.self_url = json.loads(self.relay.register_calls()[-1][1])["url"][: -len("/wakeup")]

    def listener(self, slot, port=None):
        agent = agents_test.AgentListener(slot, self.relay.url, self.dispatcher_url, port=port)
        self.addCleanup(agent.stop)
        return agent

    def dispatch_line(self, issue, intent):
        return "WAKEUP " + json.dumps({"dispatcher_url": self.self_url, "event": "dispatch", "intent": intent,
                                       "issue": issue, "repo": "o/r", "title": "", "user": "bo"},
                                      separators=(",", ":"))

    def command(self, issue, text):
        status, _ = self.dispatcher.post_event(event="issue_comment", repo="o/r", issue=issue, user="bo",
                                               comment=text)
        self.assertEqual(status, 200)

    def get_json(self, path):
        status, _, body = self.dispatcher.request("GET", path)
        self.assertEqual(status, 200)
        return json.loads(body)

    def comments(self):
        return [c["body"] for c in self.forgejo.recorded()]

    def kinds(self):
        return [entry["kind"] for entry in self.get_json("/history")]

    def failed_calls(self, slot):
        _, _, metrics = self.dispatcher.request("GET", "/metrics")
        prefix = f'kelbo_dispatcher_slot_call_failures_total{{slot="{slot}"}} '.encode()
        return int(next(line for line in metrics.split(b"\n") if line.startswith(prefix))[len(prefix):])

    def kill(self, agent):
        agent.process.send_signal(signal.SIGKILL)
        agent.process.wait(10)

    def test_a_listener_killed_while_busy_is_lost_and_its_request_goes_to_another_slot(self):
        self.start(2, "--slot-check-interval", "1", "--slot-lost-after", "2")
        self.command(10, "/claude build it")
        wait_until(lambda: self.agents[0].wakeups(), message="the first slot's work")
        self.kill(self.agents[0])

        wait_until(lambda: self.agents[1].wakeups(), deadline_seconds=20, message="the second slot taking it")
        self.assertEqual(self.agents[1].wakeups(), [self.dispatch_line(10, "build it")])
        self.assertTrue(any(line.startswith("dispatcher: slot kelbo-slot-1 lost: its listener stopped answering: ")
                            for line in self.dispatcher.lines()), self.dispatcher.lines())
        self.assertEqual(self.get_json("/slots/watch"), {"kelbo-slot-1": "lost"})
        slots = self.get_json("/slots")["slots"]
        self.assertEqual((slots["kelbo-slot-1"]["status"], slots["kelbo-slot-2"]["assigned_issue"]), ("free", 10))
        self.assertIn("lost", self.kinds())
        _, _, metrics = self.dispatcher.request("GET", "/metrics")
        self.assertIn(b"\nkelbo_dispatcher_lost_slots_total 1\n", metrics)

        # Checks that go on failing say nothing more.
        self.dispatcher.wait_for_line("dispatcher: queue drain: assigned issue=10 repo=o/r to slot=kelbo-slot-2")
        failed = self.failed_calls("kelbo-slot-1")
        wait_until(lambda: self.failed_calls("kelbo-slot-1") >= failed + 3, message="more failed checks")
        self.assertEqual(self.comments(), [
            "Picked up by **kelbo-slot-1** — I'll get started on: build it",
            "**kelbo-slot-1** stopped answering — your request will go to the next free slot: build it",
            "Picked up by **kelbo-slot-2** — I'll get started on: build it",
        ])

    def test_a_restarted_listener_is_sent_its_work_again(self):
        port = free_port()
        self.start(1, "--slot-check-interval", "1", ports={1: port})
        self.command(10, "/claude build it")
        wait_until(lambda: self.agents[0].wakeups(), message="the slot's work")
        self.kill(self.agents[0])

        restarted = self.listener("kelbo-slot-1", port)
        wait_until(lambda: restarted.wakeups(), deadline_seconds=20, message="the work sent again")
        self.assertEqual(restarted.wakeups(), [self.dispatch_line(10, "build it")])
        self.dispatcher.wait_for_line("dispatcher: listener of slot kelbo-slot-1 restarted; sent its work again")
        self.assertEqual(self.kinds()[0], "resent")
        self.assertEqual(self.get_json("/slots")["slots"]["kelbo-slot-1"]["assigned_issue"], 10)
        self.assertEqual(self.comments(), ["Picked up by **kelbo-slot-1** — I'll get started on: build it"])

    def test_work_past_max_busy_is_stopped_freed_and_the_issue_told(self):
        # With the listener checks off, the time limit is still looked at.
        self.start(1, "--slot-check-interval", "0", "--max-busy", "2")
        self.command(10, "/claude build it")
        stop_line = 'WAKEUP {"event":"stop","issue":10,"repo":"o/r"}'
        wait_until(lambda: stop_line in self.agents[0].wakeups(), deadline_seconds=20, message="the stop")
        self.dispatcher.wait_for_line("dispatcher: slot kelbo-slot-1 stopped and marked free after 2 seconds busy")
        self.assertEqual(self.get_json("/slots")["slots"]["kelbo-slot-1"]["status"], "free")
        self.assertEqual(self.kinds()[0], "timed_out")
        wait_until(lambda: len(self.comments()) == 2, message="the time-out comment")
        self.assertEqual(self.comments(), [
            "Picked up by **kelbo-slot-1** — I'll get started on: build it",
            "**kelbo-slot-1** was stopped after 2 seconds, the time limit for one request: build it",
        ])
        # A new request finds the slot free.
        self.command(11, "/claude next")
        wait_until(lambda: self.dispatch_line(11, "next") in self.agents[0].wakeups(), message="the next work")


if __name__ == "__main__":
    unittest.main()
