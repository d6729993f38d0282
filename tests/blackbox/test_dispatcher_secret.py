"""KELBO_SECRET: what an outsider without it can no longer do, and what still works."""

import json
import os
import re
import signal
import tempfile
import unittest

from harness import KELBO, StandInServer, run_kelbo
from standins import DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, free_port, wait_until
from test_agent_wakeup import WakeupProcess

SECRET = "s3cret-value"
AUTH = {"Authorization": f"Bearer {SECRET}"}
CAPABILITY = re.compile(r"/wakeup/[0-9a-f]{32}$")
UNAUTHORIZED = (401, b"unauthorized\n")


class DispatcherWithSecret(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo().start()
        self.addCleanup(self.forgejo.stop)
        self.slot = StandInSlot("slot-1", secret=SECRET).start()
        self.addCleanup(self.slot.stop)

    def start(self, env):
        dispatcher = DispatcherProcess(KELBO, self.relay.url, self.forgejo.url,
                                       [("slot-1", self.slot.url)], repo="o/r", env=env)
        self.addCleanup(dispatcher.kill)
        return dispatcher.wait_until_listening()

    def event(self, issue, comment):
        return json.dumps({"event": "issue_comment", "repo": "o/r", "issue": issue,
                           "comment": comment})

    def slot_busy(self, dispatcher):
        _, _, body = dispatcher.request("GET", "/slots", headers=AUTH)
        return json.loads(body)["slots"]["slot-1"]["status"] == "busy"

    def test_outsiders_are_refused_and_the_relay_path_and_agents_work(self):
        dispatcher = self.start({"KELBO_SECRET": SECRET})
        url = json.loads(self.relay.register_calls()[0][1])["url"]
        self.assertRegex(url, CAPABILITY)

        forged = [("POST", "/wakeup", self.event(7, "/claude forged work")),
                  ("POST", "/slot/free", '{"slot":"slot-1"}'),
                  ("POST", "/broadcast", '{"event":"broadcast","message":"x"}'),
                  ("GET", "/slots", None), ("GET", "/queue", None)]
        for headers in ({}, {"Authorization": "Bearer wrong"}, {"Authorization": SECRET}):
            for method, path, body in forged:
                with self.subTest(path=path, headers=headers):
                    status, _, reply = dispatcher.request(method, path, body, headers=headers)
                    self.assertEqual((status, reply), UNAUTHORIZED)
        self.assertEqual(dispatcher.request("GET", "/healthz")[0], 200)
        self.assertEqual(self.slot.messages(), [])

        # The relay posts to the capability URL without the header; the slot gets the header.
        self.assertEqual(self.relay.deliver(self.event(7, "/claude real work")), [[url, 200]])
        wait_until(lambda: self.slot.messages(), message="the dispatch")
        self.assertEqual(json.loads(self.slot.messages()[0])["intent"], "real work")
        self.assertTrue(self.slot_busy(dispatcher))

        # A stop delivered past the relay changes nothing.
        status, _, reply = dispatcher.request("POST", "/wakeup", self.event(7, "/claude stop"))
        self.assertEqual((status, reply), UNAUTHORIZED)
        self.assertTrue(self.slot_busy(dispatcher))

        base = f"http://127.0.0.1:{dispatcher.port}"
        code, _, err = run_kelbo("agent", "done", "--slot", "slot-1", "--dispatcher-url", base)
        self.assertNotEqual(code, 0)
        self.assertIn(b"401", err)
        code, out, err = run_kelbo("agent", "done", "--slot", "slot-1", "--dispatcher-url", base,
                                   env={"KELBO_SECRET": SECRET})
        self.assertEqual((code, out), (0, b"slot slot-1 marked free\n"), err)
        self.assertFalse(self.slot_busy(dispatcher))

        port = str(dispatcher.port)
        code, _, err = run_kelbo("dispatcher", "broadcast", "--dispatcher-port", port)
        self.assertNotEqual(code, 0)
        self.assertIn(b"401", err)
        code, out, err = run_kelbo("dispatcher", "broadcast", "--dispatcher-port", port,
                                   env={"KELBO_SECRET": SECRET})
        self.assertEqual((code, out), (0, b'{"failed":0,"sent":1}\n'), err)

        self.assertEqual(dispatcher.stop(signal.SIGTERM), 0)
        calls = self.relay.register_calls()
        self.assertEqual(calls, [("POST", calls[0][1]), ("DELETE", calls[0][1])])

    def test_secret_file_and_which_wins(self):
        with tempfile.NamedTemporaryFile("w", suffix=".secret", delete=False) as file:
            file.write(SECRET + "\n")
        self.addCleanup(os.unlink, file.name)
        cases = [({"KELBO_SECRET_FILE": file.name}, AUTH),
                 ({"KELBO_SECRET": "other", "KELBO_SECRET_FILE": file.name},
                  {"Authorization": "Bearer other"})]
        for env, good in cases:
            with self.subTest(env=env):
                dispatcher = self.start(env)
                self.assertEqual(dispatcher.request("GET", "/queue", headers=good)[0], 200)
                self.assertEqual(dispatcher.request("GET", "/queue", headers={})[0], 401)
                dispatcher.stop()
        self.assertEqual(run_kelbo("agent", "done", "--slot", "s", "--dispatcher-url",
                                   f"http://127.0.0.1:{free_port()}",
                                   env={"KELBO_SECRET": "", "KELBO_SECRET_FILE": file.name})[0], 1)

    def test_empty_or_unreadable_secret_fails_at_start(self):
        for env in ({"KELBO_SECRET": ""}, {"KELBO_SECRET_FILE": "/nonexistent/secret"}):
            for args in (["dispatcher", "run", "--relay", self.relay.url, "--forgejo-token", "x",
                          "--port", str(free_port()), "--slot", f"s={self.slot.url}"],
                         ["dispatcher", "broadcast", "--dispatcher-port", str(free_port())],
                         ["agent", "wakeup", "--relay", self.relay.url, "--all",
                          "--port", str(free_port())]):
                with self.subTest(env=env, command=args[:2]):
                    code, out, err = run_kelbo(*args, env=env)
                    self.assertEqual((code, out), (1, b""))
                    self.assertIn(b"KELBO_SECRET", err)
        self.assertEqual(self.relay.register_calls(), [])


class ListenerWithSecret(unittest.TestCase):
    def test_capability_url_header_and_notice(self):
        relay = StandInRelay().start()
        self.addCleanup(relay.stop)
        dispatcher = StandInServer().start()
        self.addCleanup(dispatcher.stop)
        listener = WakeupProcess(relay.url, "--all", "--slot", "slot-1", "--dispatcher-url",
                                 dispatcher.url, env={"KELBO_SECRET": SECRET})
        self.addCleanup(listener.kill)
        listener.wait_ready()
        url = json.loads(relay.register_calls()[0][1])["url"]
        self.assertTrue(url.startswith(listener.url + "/"))
        self.assertRegex(url, CAPABILITY)

        for method, path in (("POST", "/wakeup"), ("GET", "/pending")):
            with self.subTest(path=path):
                status, _, body = listener.request(method, path, body="{}")
                self.assertEqual((status, body), UNAUTHORIZED)
        self.assertEqual(listener.request("POST", "/wakeup", '{"a":1}', headers=AUTH)[0], 200)
        self.assertEqual(listener.request("POST", url[len(listener.url) - len("/wakeup"):],
                                          '{"b":2}')[0], 200)
        status, _, body = listener.request("GET", "/pending", headers=AUTH)
        self.assertEqual((status, json.loads(body)), (200, [{"a": 1}, {"b": 2}]))
        self.assertEqual(listener.request("GET", "/healthz")[0], 200)

        listener.signal(signal.SIGTERM)
        code, out, _ = listener.finish()
        self.assertEqual(code, 0)
        self.assertEqual(out, b'WAKEUP {"a":1}\nWAKEUP {"b":2}\n')
        calls = relay.register_calls()
        self.assertEqual(calls, [("POST", calls[0][1]), ("DELETE", calls[0][1])])
        notices = [r for r in dispatcher.recorded() if r.path == "/slot/free"]
        self.assertEqual([r.headers.get("Authorization") for r in notices], [AUTH["Authorization"]])


if __name__ == "__main__":
    unittest.main()
