"""`kelbo relay run`: Forgejo's webhooks in, wakeupEvents out to the registered URLs."""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import KELBO, StandInServer, run_kelbo
from standins import (DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, free_port,
                      request, wait_until, webhooks)
from test_agent_wakeup import WakeupProcess

SECRET = "webhook-s3cret"
REPO = "olvenbrook/kelbo"
DATE_PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


class RelayProcess:
    """`kelbo relay run` on a free port, its log read live."""

    def __init__(self, *extra, env=None, port=None, secret=SECRET):
        self.port = port or free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("KELBO_")}
        if secret is not None:
            full_env["KELBO_WEBHOOK_SECRET"] = secret
        full_env.update(env or {})
        self.process = subprocess.Popen([KELBO, "relay", "run", "--port", str(self.port), *extra],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=full_env)
        self._lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stderr:
            with self._lock:
                self._lines.append(DATE_PREFIX.sub(b"", raw).rstrip(b"\n").decode())

    def lines(self):
        with self._lock:
            return list(self._lines)

    def wait_listening(self):
        def ready():
            if self.process.poll() is not None:
                raise RuntimeError(f"relay exited {self.process.returncode}: {self.lines()}")
            return f"relay: listening on :{self.port}" in self.lines()
        wait_until(ready, 15, "the relay to listen")
        return self

    def request(self, method, path, body=None, headers=None):
        status, _, reply = request(self.port, method, path, body, headers)
        return status, reply

    def register(self, url, issue=0, branch="", repo=REPO, method="POST", headers=None):
        body = {"repo": repo, "url": url}
        if issue:
            body["issue"] = issue
        if branch:
            body["branch"] = branch
        return self.request(method, "/register", json.dumps(body),
                            {"Content-Type": "application/json", **(headers or {})})

    def webhook(self, event_type, payload, **kwargs):
        kwargs.setdefault("secret", SECRET)
        return webhooks.send(self.url + "/forgejo", event_type, payload, **kwargs)

    def metrics(self):
        return self.request("GET", "/metrics")[1].decode()

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(30)
        self._reader.join(10)
        self.process.stderr.close()
        self.process.stdout.close()


class Target(StandInServer):
    """A wakeup URL that records every body posted to /wakeup."""

    def __init__(self, port=0):
        super().__init__(lambda request: (200, {}, b""), port)

    def bodies(self):
        return [r.body.decode() for r in self.recorded() if r.path == "/wakeup"]

    def events(self):
        return [json.loads(body) for body in self.bodies()]

    @property
    def wakeup(self):
        return self.url + "/wakeup"


def comment(number, body, **kwargs):
    return webhooks.comment_payload("created", number, body, **kwargs)


class Fixture(unittest.TestCase):
    def start_relay(self, *extra, **kwargs):
        relay = RelayProcess(*extra, **kwargs)
        self.addCleanup(relay.stop)
        return relay.wait_listening()

    def start_target(self, port=0):
        target = Target(port).start()
        self.addCleanup(target.stop)
        return target


class Translation(Fixture):
    def setUp(self):
        self.relay = self.start_relay()
        self.target = self.start_target()
        self.assertEqual(self.relay.register(self.target.wakeup)[0], 201)

    def test_each_kind_of_payload_becomes_the_event_the_dispatcher_reads(self):
        cases = [
            ("issue_comment", comment(144, "/claude fix <it> & more", comment_id=9,
                                      title="Flaky <test>"), {},
             {"event": "issue_comment", "repo": REPO, "issue": 144, "title": "Flaky <test>",
              "user": "ana", "comment": "/claude fix <it> & more", "comment_id": 9}),
            ("pull_request_comment", comment(12, "/claude rebase", is_pull=True, comment_id=10,
                                             login="bo"), {"form": True},
             {"event": "issue_comment", "repo": REPO, "issue": 12, "title": "Issue 12",
              "user": "bo", "comment": "/claude rebase", "comment_id": 10}),
            ("pull_request", webhooks.pull_request_payload("closed", 12, merged=True), {},
             {"event": "pull_request_closed", "repo": REPO, "issue": 12, "title": "Fix it",
              "user": "ana", "status": "merged"}),
            ("pull_request", webhooks.pull_request_payload("closed", 13), {"form": True},
             {"event": "pull_request_closed", "repo": REPO, "issue": 13, "title": "Fix it",
              "user": "ana", "status": "closed"}),
            ("action_run_failure", webhooks.action_payload("action_run_failure", "main"), {},
             {"event": "action_run", "repo": REPO, "title": "CI", "user": "ana",
              "branch": "main", "status": "failure"}),
            ("action_run_recover", webhooks.action_payload("action_run_recover", "#12"), {},
             {"event": "action_run", "repo": REPO, "title": "CI", "user": "ana",
              "branch": "#12", "status": "success"}),
            ("pull_request", webhooks.pull_request_payload("opened", 14), {},
             {"event": "pull_request", "repo": REPO, "issue": 14}),
            ("release", {"action": "published", "repository": webhooks.repository()}, {},
             {"event": "release", "repo": REPO}),
            ("some_future_event", {"number": 5, "repository": webhooks.repository()}, {},
             {"event": "some_future_event", "repo": REPO, "issue": 5}),
        ]
        for event_type, payload, options, _ in cases:
            with self.subTest(event_type=event_type, options=options):
                status, reply = self.relay.webhook(event_type, payload, **options)
                self.assertEqual((status, reply), (200, "queued for 1 registration(s)\n"))
        wait_until(lambda: len(self.target.bodies()) == len(cases), 10, "every event")
        self.assertEqual(self.target.events(), [expected for *_, expected in cases])
        # Written by the house rules: compact, <>& escaped, comment_id after the known keys.
        self.assertEqual(self.target.bodies()[0],
                         '{"event":"issue_comment","repo":"olvenbrook/kelbo","issue":144,'
                         '"title":"Flaky \\u003ctest\\u003e","user":"ana",'
                         '"comment":"/claude fix \\u003cit\\u003e \\u0026 more","comment_id":9}')

    def test_edited_and_deleted_comments_and_repeated_deliveries_are_not_forwarded(self):
        for action in ("edited", "deleted"):
            status, reply = self.relay.webhook(
                "issue_comment", webhooks.comment_payload(action, 144, "/claude again"))
            self.assertEqual((status, reply), (200, "ignored\n"))
        payload = comment(144, "/claude once", comment_id=21)
        self.assertEqual(self.relay.webhook("issue_comment", payload, delivery="d-1")[1],
                         "queued for 1 registration(s)\n")
        self.assertEqual(self.relay.webhook("issue_comment", payload, delivery="d-1")[1],
                         "duplicate delivery\n")
        # The same comment under a new delivery id (a re-send from Forgejo's page) goes out
        # again, with the same comment_id for the dispatcher to recognise.
        self.relay.webhook("issue_comment", payload, delivery="d-2")
        wait_until(lambda: len(self.target.bodies()) == 2, 10, "two deliveries")
        time.sleep(0.3)
        self.assertEqual([e["comment_id"] for e in self.target.events()], [21, 21])
        metrics = self.relay.metrics()
        self.assertIn('kelbo_relay_webhooks_total{event="issue_comment",outcome="ignored"} 2',
                      metrics)
        self.assertIn('kelbo_relay_webhooks_total{event="issue_comment",outcome="duplicate"} 1',
                      metrics)

    def test_signatures_are_checked_before_anything_is_forwarded(self):
        payload = webhooks.marshal_indent(comment(144, "/claude forged"))
        forged = [("no signature", {"secret": ""}), ("wrong secret", {"secret": "guess"})]
        for name, options in forged:
            for form in (False, True):
                with self.subTest(name, form=form):
                    status, reply = self.relay.webhook("issue_comment", payload, form=form,
                                                       **options)
                    self.assertEqual((status, reply), (401, "invalid signature\n"))
        # A signature of other bytes: the body was changed after signing.
        headers = webhooks.headers_for("issue_comment", payload, SECRET, "d-9")
        headers["Content-Type"] = "application/json"
        status, _ = self.relay.request("POST", "/forgejo", payload + b" ", headers)
        self.assertEqual(status, 401)
        time.sleep(0.3)
        self.assertEqual(self.target.bodies(), [])
        self.assertIn('outcome="unauthorized"} 5', self.relay.metrics())

    def test_bad_input_is_answered_without_harm(self):
        signed = lambda body, content_type="application/json": {  # noqa: E731
            **webhooks.headers_for("issue_comment", body, SECRET, "d"),
            "Content-Type": content_type}
        cases = [
            (b"{not json", signed(b"{not json"), 400),
            (b"[1,2]", signed(b"[1,2]"), 400),
            (b'{"issue":{"number":"12"}}', signed(b'{"issue":{"number":"12"}}'), 400),
            (b"payload=x", signed(b"x", "text/plain"), 415),
            (b"other=1", signed(b"", "application/x-www-form-urlencoded"), 415),
        ]
        for body, headers, expected in cases:
            with self.subTest(body=body[:30]):
                status, _ = self.relay.request("POST", "/forgejo", body, headers)
                self.assertEqual(status, expected)
        # A huge body is refused as soon as its announced length is seen.
        with socket.create_connection(("127.0.0.1", self.relay.port), timeout=30) as sock:
            sock.sendall(b"POST /forgejo HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                         % (1 << 30) + b"{" * 1000)
            reply = http.client.HTTPResponse(sock)
            reply.begin()
            self.assertEqual(reply.status, 413)
        self.assertEqual(self.relay.request("GET", "/forgejo")[0], 405)
        self.assertEqual(self.relay.request("POST", "/register", "{", {})[0], 400)
        self.assertEqual(self.relay.register("file:///etc/passwd")[0], 400)
        self.assertEqual(self.relay.request("GET", "/healthz"), (200, b'{"status":"ok"}\n'))
        self.assertEqual(self.target.bodies(), [])


class Matching(Fixture):
    def test_issue_branch_and_wildcard_registrations_get_what_they_ask_for(self):
        relay = self.start_relay()
        issue, branch, wildcard, other_repo = (self.start_target() for _ in range(4))
        relay.register(issue.wakeup, issue=144)
        relay.register(branch.wakeup, branch="main")
        relay.register(wildcard.wakeup)
        relay.register(wildcard.wakeup, issue=144)  # one URL gets one copy
        relay.register(other_repo.wakeup, repo="someone/else")
        relay.webhook("issue_comment", comment(144, "a"))
        relay.webhook("issue_comment", comment(145, "b"))
        relay.webhook("action_run_success", webhooks.action_payload("action_run_success", "main"))
        relay.webhook("action_run_failure", webhooks.action_payload("action_run_failure", "dev"))
        wait_until(lambda: len(wildcard.bodies()) == 4, 10, "the wildcard's four events")
        time.sleep(0.3)
        label = lambda target: [(e["event"], e.get("issue"), e.get("branch"))  # noqa: E731
                                for e in target.events()]
        self.assertEqual(label(issue), [("issue_comment", 144, None)])
        self.assertEqual(label(branch), [("action_run", None, "main")])
        self.assertEqual(len(wildcard.bodies()), 4)
        self.assertEqual(other_repo.bodies(), [])
        status, listing = relay.request("GET", "/registrations")
        self.assertEqual(status, 200)
        self.assertEqual(len(json.loads(listing)), 5)
        # Removing one of the wildcard URL's two registrations keeps the other.
        self.assertEqual(relay.register(wildcard.wakeup, method="DELETE")[0], 204)
        self.assertEqual([r.get("issue") for r in json.loads(relay.request(
            "GET", "/registrations")[1]) if r["url"] == wildcard.wakeup], [144])

    def test_a_wakeup_listener_prints_the_event_forwarded_from_a_webhook(self):
        relay = self.start_relay()
        listener = WakeupProcess(relay.url, "--issue", "144")
        self.addCleanup(listener.kill)
        listener.wait_ready()
        relay.webhook("issue_comment", comment(144, "/claude look", comment_id=5))
        output = listener.stdout.wait_for(lambda data: b"WAKEUP" in data and data.endswith(b"\n"))
        self.assertIn(b'"comment":"/claude look","comment_id":5}', output)
        listener.signal(signal.SIGTERM)
        self.assertEqual(listener.finish()[0], 0)
        wait_until(lambda: json.loads(relay.request("GET", "/registrations")[1]) == [], 10,
                   "the listener to deregister")


class Credentials(Fixture):
    def test_start_refuses_without_a_secret_and_warns_when_unsigned_or_open(self):
        status, _, err = run_kelbo("relay", "run", "--port", str(free_port()),
                                   env={"KELBO_WEBHOOK_SECRET": ""})
        self.assertEqual(status, 1)
        self.assertIn(b"the webhook secret (KELBO_WEBHOOK_SECRET or KELBO_WEBHOOK_SECRET_FILE) "
                      b"is empty", err)
        status, _, err = run_kelbo("relay", "run", "--port", str(free_port()))
        self.assertEqual(status, 1)
        self.assertIn(b"no webhook secret", err)

        relay = self.start_relay("--allow-unsigned", secret=None)
        lines = relay.lines()
        self.assertTrue(any("--allow-unsigned" in line and "warning" in line for line in lines))
        self.assertTrue(any("KELBO_RELAY_TOKEN is not set" in line for line in lines))
        target = self.start_target()
        relay.register(target.wakeup)
        self.assertEqual(relay.webhook("issue_comment", comment(1, "x"), secret="")[0], 200)
        wait_until(lambda: len(target.bodies()) == 1, 10, "the unsigned event")

    def test_secret_file_and_relay_token(self):
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        secret_file = os.path.join(directory, "secret")
        with open(secret_file, "w") as f:
            f.write(SECRET + "\n")
        relay = self.start_relay(env={"KELBO_WEBHOOK_SECRET_FILE": secret_file,
                                      "KELBO_RELAY_TOKEN": "tok"}, secret=None)
        self.assertFalse(any("KELBO_RELAY_TOKEN" in line for line in relay.lines()))
        target = self.start_target()
        for headers in ({}, {"Authorization": "Bearer nope"}):
            self.assertEqual(relay.register(target.wakeup, headers=headers)[0], 401)
            self.assertEqual(relay.request("GET", "/registrations", headers=headers)[0], 401)
        self.assertEqual(relay.request("GET", "/metrics")[0], 200)
        # kelbo's own commands send the token when they have it.
        status, _, err = run_kelbo("agent", "register", "--relay", relay.url, "--issue", "7",
                                   "--url", target.wakeup)
        self.assertEqual(status, 1)
        self.assertIn(b"relay returned HTTP 401: unauthorized\n", err)
        status, _, _ = run_kelbo("agent", "register", "--relay", relay.url, "--issue", "7",
                                 "--url", target.wakeup, env={"KELBO_RELAY_TOKEN": "tok"})
        self.assertEqual(status, 0)
        self.assertEqual(relay.webhook("issue_comment", comment(7, "hi"))[0], 200)
        wait_until(lambda: len(target.bodies()) == 1, 10, "the event")


class Delivery(Fixture):
    def send_comments(self, relay, numbers):
        for n in numbers:
            status, _ = relay.webhook("issue_comment", comment(144, f"comment {n}", comment_id=n))
            self.assertEqual(status, 200)

    def comment_ids(self, target):
        return [e["comment_id"] for e in target.events()]

    def test_a_target_that_is_down_gets_every_event_once_in_order_when_it_is_back(self):
        relay = self.start_relay("--max-backoff", "1")
        down_port = free_port()
        live = self.start_target()
        relay.register(f"http://127.0.0.1:{down_port}/wakeup")
        relay.register(live.wakeup)
        self.send_comments(relay, range(1, 6))
        # The other URL is not held up by the one that is down.
        wait_until(lambda: len(live.bodies()) == 5, 5, "the live target's events")
        time.sleep(1.5)
        self.assertIn("kelbo_relay_outbox_events 5", relay.metrics())
        returned = self.start_target(down_port)
        wait_until(lambda: len(returned.bodies()) >= 5, 10, "the returned target's events")
        time.sleep(1.2)
        self.assertEqual(self.comment_ids(returned), [1, 2, 3, 4, 5])
        metrics = relay.metrics()
        self.assertIn('kelbo_relay_deliveries_total{outcome="delivered"} 10', metrics)
        self.assertIn("kelbo_relay_outbox_events 0", metrics)
        self.assertRegex(metrics, r"kelbo_relay_delivery_retries_total [1-9]")

    def test_events_survive_sigkill_and_a_restart_on_the_same_state_file(self):
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        state = os.path.join(directory, "relay.db")
        port = free_port()
        target_port = free_port()
        relay = self.start_relay("--state", state, "--max-backoff", "1", port=port)
        relay.register(f"http://127.0.0.1:{target_port}/wakeup", issue=144)
        self.send_comments(relay, range(1, 4))
        relay.stop(signal.SIGKILL)
        restarted = self.start_relay("--state", state, "--max-backoff", "1", port=port)
        self.assertIn(f"relay: state file {state}: 1 registration(s), 3 event(s) waiting",
                      restarted.lines())
        self.send_comments(restarted, [4])
        target = self.start_target(target_port)
        wait_until(lambda: len(target.bodies()) >= 4, 10, "every event")
        time.sleep(1.2)
        self.assertEqual(self.comment_ids(target), [1, 2, 3, 4])

    def test_removing_a_registration_drops_what_waits_for_it(self):
        relay = self.start_relay("--max-backoff", "1")
        down_port = free_port()
        url = f"http://127.0.0.1:{down_port}/wakeup"
        relay.register(url, issue=144)
        self.send_comments(relay, [1, 2])
        time.sleep(1.2)
        self.assertEqual(relay.register(url, issue=144, method="DELETE")[0], 204)
        target = self.start_target(down_port)
        time.sleep(2.5)
        self.assertEqual(target.bodies(), [])
        metrics = relay.metrics()
        self.assertIn('kelbo_relay_deliveries_total{outcome="dropped"} 2', metrics)
        self.assertIn("kelbo_relay_outbox_events 0", metrics)

    def test_an_event_is_given_up_after_the_retry_window_and_refusals_are_not_retried(self):
        relay = self.start_relay("--max-backoff", "1", "--retry-for", "1")
        down_port = free_port()
        relay.register(f"http://127.0.0.1:{down_port}/wakeup")
        refusing = StandInServer(lambda request: (404, {}, b"no such path\n")).start()
        self.addCleanup(refusing.stop)
        relay.register(refusing.url + "/gone")
        self.send_comments(relay, [1])
        wait_until(lambda: 'outcome="expired"} 1' in relay.metrics(), 10, "the event to expire")
        self.assertEqual(len(refusing.recorded()), 1)
        self.assertIn('kelbo_relay_deliveries_total{outcome="refused"} 1', relay.metrics())
        if shutil.which("promtool"):
            check = subprocess.run(["promtool", "check", "metrics"], input=relay.metrics().encode(),
                                   capture_output=True, timeout=30)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class WithTheDispatcher(Fixture):
    def test_comments_sent_while_the_dispatcher_is_down_reach_it_in_order_when_it_is_up(self):
        # The dispatcher registers its LAN address wherever --relay points; that stays with a
        # stand-in, and the relay under test is given the dispatcher's loopback URL instead.
        elsewhere = StandInRelay().start()
        self.addCleanup(elsewhere.stop)
        forgejo = StandInForgejo().start()
        self.addCleanup(forgejo.stop)
        slot = StandInSlot("slot-1").start()
        self.addCleanup(slot.stop)
        relay = self.start_relay("--max-backoff", "1")
        port = free_port()
        relay.register(f"http://127.0.0.1:{port}/wakeup")
        for n, text in enumerate(["/claude fix the flaky test", "/claude and add a test"], 1):
            self.assertEqual(relay.webhook("issue_comment", comment(144, text, comment_id=n))[0],
                             200)
        time.sleep(1.5)
        self.assertIn("kelbo_relay_outbox_events 2", relay.metrics())
        dispatcher = DispatcherProcess(KELBO, elsewhere.url, forgejo.url, [("slot-1", slot.url)],
                                       port=port)
        self.addCleanup(dispatcher.kill)
        dispatcher.wait_until_listening()
        wait_until(lambda: len(slot.messages()) == 2, 15, "both requests at the slot")
        self.assertEqual([json.loads(m)["intent"] for m in slot.messages()],
                         ["fix the flaky test", "and add a test"])
        wait_until(lambda: "kelbo_relay_outbox_events 0" in relay.metrics(), 10, "an empty outbox")

    def test_a_dispatcher_that_advertises_loopback_registers_with_the_relay_and_gets_its_work(self):
        forgejo = StandInForgejo().start()
        self.addCleanup(forgejo.stop)
        slot = StandInSlot("slot-1").start()
        self.addCleanup(slot.stop)
        relay = self.start_relay()
        dispatcher = DispatcherProcess(KELBO, relay.url, forgejo.url, [("slot-1", slot.url)],
                                       extra_args=("--advertise-host", "127.0.0.1"))
        self.addCleanup(dispatcher.kill)
        dispatcher.wait_until_listening()
        delivered = relay.webhook("issue_comment", comment(144, "/claude fix it", comment_id=9))
        self.assertEqual(delivered[0], 200)
        wait_until(lambda: len(slot.messages()) == 1, 15, "the request at the slot")
        self.assertEqual(json.loads(slot.messages()[0])["intent"], "fix it")

    def test_an_advertised_host_that_is_not_a_host_is_refused(self):
        for host in ("127.0.0.1/evil", "host:80", "a b", "[::1"):
            status, _, stderr = run_kelbo("dispatcher", "run", "--relay", "http://127.0.0.1:9",
                                          "--forgejo-token", "x", "--slot", "s=http://127.0.0.1:9",
                                          "--advertise-host", host)
            self.assertEqual(status, 1, host)
            self.assertIn(b"invalid --advertise-host", stderr, host)


if __name__ == "__main__":
    unittest.main()
