"""The dispatcher with real `kelbo agent wakeup` listeners as its slots."""

import json
import os
import signal
import subprocess
import threading
import unittest

from harness import KELBO, run_kelbo
from standins import DispatcherProcess, StandInForgejo, StandInRelay, free_port, request, wait_until


class AgentListener:
    """`kelbo agent wakeup` for one slot, listening on 127.0.0.1 at `port` or a free port."""

    def __init__(self, slot, relay_url, dispatcher_url, port=None):
        self.slot = slot
        self.port = port or free_port()
        env = dict(os.environ)
        env.pop("FORGEJO_TOKEN", None)
        self.process = subprocess.Popen(
            [KELBO, "agent", "wakeup", "--branch", f"work/{slot}", "--slot", slot,
             "--port", str(self.port), "--url", f"http://127.0.0.1:{self.port}/wakeup",
             "--relay", relay_url, "--dispatcher-url", dispatcher_url],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lock = threading.Lock()
        self.out = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_until(self._answers, 15, f"{slot} to listen")

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.out.append(line.decode("utf-8", "replace").rstrip("\n"))

    def _answers(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"{self.slot} exited: {self.process.stderr.read()}")
        try:
            return request(self.port, "GET", "/healthz", timeout=1)[0] == 200
        except OSError:
            return False

    def wakeups(self):
        with self.lock:
            return list(self.out)

    def stop(self):
        if self.process.stderr.closed:
            return self.process.returncode, ""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(30)
        self.reader.join(5)
        err = self.process.stderr.read().decode()
        self.process.stdout.close()
        self.process.stderr.close()
        return code, err


class WithAgents(unittest.TestCase):
    def test_dispatch_done_stop_and_broadcast_reach_the_agents(self):
        relay = StandInRelay().start()
        self.addCleanup(relay.stop)
        forgejo = StandInForgejo().start()
        self.addCleanup(forgejo.stop)
        port = free_port()
        dispatcher_url = f"http://127.0.0.1:{port}"
        agents = [AgentListener(f"kelbo-slot-{n}", relay.url, dispatcher_url) for n in (1, 2)]
        for agent in agents:
            self.addCleanup(agent.stop)
        dispatcher = DispatcherProcess(KELBO, relay.url, forgejo.url,
                                       [(a.slot, f"http://127.0.0.1:{a.port}") for a in agents], port=port,
                                       repo="o/r")
        self.addCleanup(dispatcher.kill)
        dispatcher.wait_until_listening()
        self_url = json.loads(relay.register_calls()[-1][1])["url"][: -len("/wakeup")]

        def dispatch(issue, intent, title=""):
            return ("WAKEUP " + json.dumps({"dispatcher_url": self_url, "event": "dispatch", "intent": intent,
                                            "issue": issue, "repo": "o/r", "title": title, "user": "bo"},
                                           separators=(",", ":")))

        # The first event arrives the way the relay delivers it.
        event = {"event": "issue_comment", "repo": "o/r", "issue": 10, "title": "Ten",
                 "user": "bo", "comment": "/claude build it"}
        deliveries = relay.deliver(json.dumps(event).encode())
        self.assertEqual([status for _, status in deliveries], [200])
        for issue in (11, 12):
            dispatcher.post_event(event="issue_comment", repo="o/r", issue=issue, user="bo",
                                  comment=f"/claude task {issue}")
        wait_until(lambda: agents[1].wakeups(), message="the second agent's wakeup")
        self.assertEqual(agents[0].wakeups(), [dispatch(10, "build it", "Ten")])
        self.assertEqual(agents[1].wakeups(), [dispatch(11, "task 11")])
        dispatcher.wait_for_line("dispatcher: queued issue=12 repo=o/r (queue len=1)")

        code, out, err = run_kelbo("agent", "done", "--slot", "kelbo-slot-1", "--dispatcher-url", dispatcher_url)
        self.assertEqual((code, out), (0, b"slot kelbo-slot-1 marked free\n"), err)
        wait_until(lambda: len(agents[0].wakeups()) == 2, message="the queued work")
        self.assertEqual(agents[0].wakeups()[-1], dispatch(12, "task 12"))

        dispatcher.post_event(event="issue_comment", repo="o/r", issue=11, comment="/claude stop")
        self.assertEqual(agents[1].wakeups()[-1], 'WAKEUP {"event":"stop","issue":11,"repo":"o/r"}')

        code, out, _ = run_kelbo("dispatcher", "broadcast", "--dispatcher-port", str(port), "--message", "hi")
        self.assertEqual(out, b'{"failed":0,"sent":2}\n')
        for agent in agents:
            wait_until(lambda: agent.wakeups()[-1] == 'WAKEUP {"event":"broadcast","message":"hi"}',
                       message="the broadcast")

        code, err = agents[0].stop()
        self.assertEqual(code, 0)
        self.assertIn("notified dispatcher: slot=kelbo-slot-1 free\n", err)
        dispatcher.wait_for_line("dispatcher: slot kelbo-slot-1 marked free")
        self.assertEqual([c["body"] for c in forgejo.recorded()], [
            "Picked up by **kelbo-slot-1** — I'll get started on: build it",
            "Picked up by **kelbo-slot-2** — I'll get started on: task 11",
            "All slots are currently busy — your request has been queued and will be picked up when one becomes available.",
            "Picked up by **kelbo-slot-1** — I'll get started on: task 12",
            "Stopping work on this issue.",
        ])


if __name__ == "__main__":
    unittest.main()
