"""`kelbo dispatcher run` and `dispatcher broadcast`: flags, registration, signals."""

import json
import os
import signal
import tempfile
import unittest

from harness import KELBO, run_kelbo
from standins import DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, free_port, wait_until

TOKEN_ADVICE = " (set --forgejo-token or FORGEJO_TOKEN, or configure tea)"


def registration_of(relay):
    calls = relay.register_calls()
    return calls[0][1] if calls else None

def assert_last_line(test, dispatcher, text):
    """The log line arrives through a pipe: wait for it, then check nothing came after it."""
    dispatcher.wait_for_line(text)
    test.assertEqual(dispatcher.lines()[-1], text)



class FlagErrors(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)

    def run_dispatcher(self, *args, env=None):
        return run_kelbo("dispatcher", "run", "--relay", self.relay.url, "--port",
                         str(free_port()), *args, env={"HOME": self.home.name, **(env or {})})

    def assert_fails_with(self, message, *args, env=None):
        code, out, err = self.run_dispatcher(*args, env=env)
        self.assertEqual(code, 1, err)
        self.assertEqual(out, b"")
        lines = err.decode().splitlines()
        self.assertEqual(lines[0], "Error: " + message)
        self.assertEqual(lines[-1], message)
        self.assertEqual(self.relay.register_calls(), [])

    def test_slot_flags(self):
        self.assert_fails_with("at least one --slot is required", "--forgejo-token", "x")
        for bad in ["slot-1", "=http://127.0.0.1:1", "slot-1="]:
            self.assert_fails_with(f'invalid --slot "{bad}": expected name=URL',
                                   "--forgejo-token", "x", "--slot", "ok=http://127.0.0.1:1",
                                   "--slot", bad, "--slot", "also-bad")

    def test_no_token(self):
        self.assert_fails_with(
            "no Forgejo token: no token found; set FORGEJO_TOKEN or configure tea" + TOKEN_ADVICE,
            "--slot", "s=http://127.0.0.1:1", "--forgejo-url", "http://127.0.0.1:3000")

    def test_token_from_tea_config_uses_host_and_port(self):
        config = os.path.join(self.home.name, ".config", "tea")
        os.makedirs(config)
        with open(os.path.join(config, "config.yml"), "w") as handle:
            handle.write("logins:\n  - url: http://127.0.0.1:3000\n    token: from-tea\n")
        # A URL with a port never matches a login: the port is part of the host looked up.
        self.assert_fails_with(
            "no Forgejo token: no token found; set FORGEJO_TOKEN or configure tea" + TOKEN_ADVICE,
            "--slot", "s=http://127.0.0.1:1", "--forgejo-url", "http://127.0.0.1:3000")

    def test_token_from_the_environment(self):
        with StandInForgejo() as forgejo, StandInSlot("s") as slot:
            dispatcher = DispatcherProcess(KELBO, self.relay.url, forgejo.url, [("s", slot.url)],
                                           token=None, env={"FORGEJO_TOKEN": "env-token", "HOME": self.home.name},
                                           repo="o/r")
            self.addCleanup(dispatcher.kill)
            dispatcher.wait_until_listening()
            dispatcher.post_event(event="issue_comment", repo="o/r", issue=1, comment="/claude hi")
            self.assertEqual(forgejo.recorded()[0]["authorization"], "token env-token")

    def test_token_from_tea_config_for_a_host_without_port(self):
        config = os.path.join(self.home.name, ".config", "tea")
        os.makedirs(config)
        with open(os.path.join(config, "config.yml"), "w") as handle:
            handle.write("logins:\n  - url: https://127.0.0.1:3000\n    token: from-tea\n")
        dispatcher = DispatcherProcess(KELBO, self.relay.url, "https://127.0.0.1", [("s", "http://127.0.0.1:1")],
                                       token=None, env={"HOME": self.home.name})
        self.addCleanup(dispatcher.kill)
        dispatcher.wait_until_listening()

    def test_relay_refusal_fails_the_command(self):
        self.relay.register_status = 500
        code, _, err = self.run_dispatcher("--forgejo-token", "x", "--slot", "s=http://127.0.0.1:1")
        self.assertEqual(code, 1)
        self.assertEqual(err.decode().splitlines()[-1],
                         "registering with relay: relay returned HTTP 500: ")


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo().start()
        self.addCleanup(self.forgejo.stop)

    def start(self, slots=(("slot-1", "http://127.0.0.1:1"),), **kwargs):
        dispatcher = DispatcherProcess(KELBO, self.relay.url, self.forgejo.url, slots, **kwargs)
        self.addCleanup(dispatcher.kill)
        return dispatcher

    def test_registers_serves_and_deregisters_on_sigterm(self):
        dispatcher = self.start(repo="own/repo").wait_until_listening()
        body = registration_of(self.relay)
        registration = json.loads(body)
        self.assertEqual(list(registration), ["repo", "url"])
        self.assertEqual(registration["repo"], "own/repo")
        self.assertRegex(registration["url"], rf"^http://\d+\.\d+\.\d+\.\d+:{dispatcher.port}/wakeup$")
        self.assertEqual(dispatcher.lines(), [
            'dispatcher: acting as Forgejo user "kelbo-bot"',
            f"dispatcher: registered wildcard with relay relay={self.relay.url} repo=own/repo "
            f"url={registration['url']}",
            f"dispatcher: listening on :{dispatcher.port}"])
        self.assertEqual(dispatcher.request("GET", "/healthz")[0], 200)

        self.assertEqual(dispatcher.stop(signal.SIGTERM), 0)
        assert_last_line(self, dispatcher, "dispatcher: shutting down...")
        self.assertEqual(self.relay.register_calls(), [("POST", body), ("DELETE", body)])
        self.assertTrue(all(line.startswith(b"20") for line in dispatcher.raw_lines()))

    def test_sigint_with_failing_deregistration_still_exits_zero(self):
        self.relay.deregister_status = 503
        dispatcher = self.start().wait_until_listening()
        self.assertEqual(dispatcher.stop(signal.SIGINT), 0)
        self.assertEqual(dispatcher.lines()[-2:], [
            "dispatcher: shutting down...", "dispatcher: deregister failed: relay returned HTTP 503: "])

    def test_second_signal_ends_a_hanging_shutdown_at_once(self):
        self.relay.deregister_delay = 60
        dispatcher = self.start().wait_until_listening()
        dispatcher.process.send_signal(signal.SIGTERM)
        wait_until(lambda: self.relay.register_calls()[-1][0] == "DELETE", message="the DELETE")
        dispatcher.process.send_signal(signal.SIGTERM)
        self.assertEqual(dispatcher.process.wait(10), 128 + signal.SIGTERM)

    def test_taken_port_fails_before_registering(self):
        with StandInSlot("busy-port") as occupant:
            dispatcher = self.start(port=occupant.port)
            code = dispatcher.process.wait(30)
            dispatcher.stop()  # collects the rest of its log
        self.assertEqual(code, 1)
        self.assertEqual(self.relay.register_calls(), [])
        self.assertEqual(dispatcher.lines()[-1],
                         f"listen tcp 0.0.0.0:{occupant.port}: bind: address already in use")
        self.assertFalse(any("registered" in line or "listening" in line
                             for line in dispatcher.lines()))

    def test_duplicate_slot_names_keep_the_later_url(self):
        dispatcher = self.start(slots=(("a", "http://127.0.0.1:1"), ("a", "http://127.0.0.1:2=x"))
                                ).wait_until_listening()
        status, _, body = dispatcher.request("GET", "/slots")
        self.assertEqual(json.loads(body)["slots"]["a"]["Config"], {"Name": "a", "URL": "http://127.0.0.1:2=x"})

    def test_broadcast_command(self):
        with StandInSlot("s1") as one, StandInSlot("s2") as two:
            dispatcher = self.start(slots=(("s1", one.url), ("s2", two.url), ("s3", "http://127.0.0.1:1"))
                                    ).wait_until_listening()
            code, out, err = run_kelbo("dispatcher", "broadcast", "--dispatcher-port", str(dispatcher.port),
                                       "--message", "restart <now> & again")
            self.assertEqual((code, out), (0, b'{"failed":1,"sent":2}\n'), err)
            expected = '{"event":"broadcast","message":"restart \\u003cnow\\u003e \\u0026 again"}'
            self.assertEqual(one.messages(), [expected])
            self.assertEqual(two.messages(), [expected])
            code, out, _ = run_kelbo("dispatcher", "broadcast", "--dispatcher-port", str(dispatcher.port),
                                     "--event", "restart")
            self.assertEqual(json.loads(one.messages()[-1]), {"event": "restart", "message": ""})
        code, out, _ = run_kelbo("dispatcher", "broadcast", "--dispatcher-port", str(dispatcher.port))
        self.assertEqual((code, out), (0, b'{"failed":3,"sent":0}\n'))
        assert_last_line(self, dispatcher, "dispatcher: broadcast sent=0 failed=3")

    def test_broadcast_command_without_dispatcher(self):
        code, out, err = run_kelbo("dispatcher", "broadcast", "--dispatcher-port", str(free_port()))
        self.assertEqual((code, out), (1, b""))
        self.assertTrue(err.decode().splitlines()[-1].startswith("posting to dispatcher: Post \"http://127.0.0.1:"),
                        err)


if __name__ == "__main__":
    unittest.main()
