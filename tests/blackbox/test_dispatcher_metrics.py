"""The operator's view of a dispatcher: /metrics as Prometheus reads it, the shipped Prometheus
configuration and alert rules, and the JSON log."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from harness import KELBO, run_kelbo
from standins import DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, free_port, request, wait_until

DEPLOY = os.path.join(os.path.dirname(__file__), "..", "..", "deploy", "prometheus")
EXPOSITION = "text/plain; version=0.0.4; charset=utf-8"
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$")
SECRET = "metrics-secret"
needs_promtool = unittest.skipUnless(shutil.which("promtool"), "needs promtool (scripts/setup)")


def parse_exposition(text):
    """{(name, frozenset of labels): value} of every sample line."""
    samples = {}
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        name, labels, value = SAMPLE.match(line).groups()
        samples[(name, frozenset(LABEL.findall(labels or "")))] = float(value)
    return samples


def sample(samples, name, **labels):
    return samples[(name, frozenset(labels.items()))]


class MetricsTestCase(unittest.TestCase):
    def setUp(self):
        self.relay = StandInRelay().start()
        self.addCleanup(self.relay.stop)
        self.forgejo = StandInForgejo(login="kelbo-bot").start()
        self.addCleanup(self.forgejo.stop)
        self.good = StandInSlot("b-good").start()
        self.addCleanup(self.good.stop)
        self.down_url = f"http://127.0.0.1:{free_port()}"

    def start(self, *extra_args, env=None):
        dispatcher = DispatcherProcess(KELBO, self.relay.url, self.forgejo.url,
                                       [("a-down", self.down_url), ("b-good", self.good.url)],
                                       repo="o/r", extra_args=("--allow-user", "ana", *extra_args),
                                       env=env)
        self.addCleanup(dispatcher.kill)
        return dispatcher

    def comment(self, dispatcher, issue, text, user="ana"):
        self.assertEqual(dispatcher.post_event(event="issue_comment", repo="o/r", issue=issue,
                                               comment=text, user=user), (200, b""))

    def mixed_events(self, dispatcher):
        """One of each kind of event and command; returns the number of /wakeup deliveries."""
        self.comment(dispatcher, 1, "/claude start")  # a-down fails its identity check
        self.comment(dispatcher, 2, "/claude second")  # a-down is passed over: queued
        self.comment(dispatcher, 1, "/claude more")  # follow-up
        self.comment(dispatcher, 2, "/claude second, better")  # updates the queued request
        self.comment(dispatcher, 3, "/claude let me in", user="eve")  # refused
        self.comment(dispatcher, 1, "/claude stop")  # frees b-good; issue 2 is drained to it
        dispatcher.wait_for_line("dispatcher: queue drain: assigned issue=2 repo=o/r to slot=b-good")
        self.comment(dispatcher, 4, "/claude wait")  # queued behind busy b-good
        dispatcher.post_event(event="pull_request_closed", repo="o/r", issue=99, status="merged")
        dispatcher.post_event(event="action_run", repo="o/r", branch="main", status="success")
        dispatcher.post_event(event="push", repo="o/r")
        self.forgejo.status = 500
        self.comment(dispatcher, 50, "/claude stop")  # its acknowledgement fails
        self.forgejo.status = 201
        self.assertEqual(dispatcher.request("POST", "/broadcast", '{"message":"hi"}')[0], 200)
        return 11

    def scrape(self, dispatcher, headers=None):
        status, reply_headers, body = dispatcher.request("GET", "/metrics", headers=headers)
        self.assertEqual(status, 200, body)
        self.assertEqual(reply_headers["Content-Type"], EXPOSITION)
        return body.decode()


class MetricsEndpoint(MetricsTestCase):
    def test_values_match_what_happened_and_promtool_accepts_them(self):
        dispatcher = self.start().wait_until_listening()
        deliveries = self.mixed_events(dispatcher)
        body = self.scrape(dispatcher)
        samples = parse_exposition(body)

        cases = [
            ("kelbo_dispatcher_events_total", {"kind": "issue_comment"}, 8),
            ("kelbo_dispatcher_events_total", {"kind": "pull_request_closed"}, 1),
            ("kelbo_dispatcher_events_total", {"kind": "action_run"}, 1),
            ("kelbo_dispatcher_events_total", {"kind": "other"}, 1),
            ("kelbo_dispatcher_commands_total", {"kind": "dispatch"}, 4),
            ("kelbo_dispatcher_commands_total", {"kind": "follow_up"}, 1),
            ("kelbo_dispatcher_commands_total", {"kind": "stop"}, 2),
            ("kelbo_dispatcher_commands_total", {"kind": "refused"}, 1),
            ("kelbo_dispatcher_assignments_total", {}, 2),  # one at once, one from the queue
            ("kelbo_dispatcher_slot_call_failures_total", {"slot": "a-down"}, 2),  # identity, broadcast
            ("kelbo_dispatcher_slot_call_failures_total", {"slot": "b-good"}, 0),
            ("kelbo_dispatcher_comment_failures_total", {}, 1),
            ("kelbo_dispatcher_slots", {"status": "busy"}, 1),
            ("kelbo_dispatcher_slots", {"status": "free"}, 1),
            ("kelbo_dispatcher_queue_length", {}, 1),
            ("kelbo_dispatcher_slot_call_duration_seconds_count", {"call": "identity"}, 3),
            ("kelbo_dispatcher_slot_call_duration_seconds_count", {"call": "dispatch"}, 3),
            ("kelbo_dispatcher_slot_call_duration_seconds_count", {"call": "stop"}, 1),
            ("kelbo_dispatcher_slot_call_duration_seconds_count", {"call": "broadcast"}, 2),
            ("kelbo_dispatcher_slot_call_duration_seconds_bucket", {"call": "stop", "le": "+Inf"}, 1),
            ("kelbo_dispatcher_delivery_duration_seconds_count", {}, deliveries),
            ("kelbo_build_info", {"version": "0.1.0"}, 1),
        ]
        for name, labels, value in cases:
            with self.subTest(name=name, labels=labels):
                self.assertEqual(sample(samples, name, **labels), value)

        age = sample(samples, "kelbo_dispatcher_queue_oldest_age_seconds")
        self.assertTrue(0 <= age < 60, age)
        self.assertTrue(0 < sample(samples, "process_start_time_seconds") <= time.time())
        self.assertTrue(1 << 20 < sample(samples, "process_resident_memory_bytes") < 1 << 30)
        self.assertGreater(sample(samples, "kelbo_dispatcher_delivery_duration_seconds_sum"), 0)

        if shutil.which("promtool"):
            checked = subprocess.run(["promtool", "check", "metrics"], input=body.encode(),
                                     capture_output=True, timeout=60)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_an_idle_dispatcher_shows_every_series_at_zero(self):
        dispatcher = self.start().wait_until_listening()
        samples = parse_exposition(self.scrape(dispatcher))
        self.assertEqual(sample(samples, "kelbo_dispatcher_queue_oldest_age_seconds"), 0)
        self.assertEqual(sample(samples, "kelbo_dispatcher_slots", status="free"), 2)
        self.assertEqual(sample(samples, "kelbo_dispatcher_slot_call_duration_seconds_bucket",
                                call="broadcast", le="0.005"), 0)
        self.assertEqual(dispatcher.request("POST", "/metrics", "")[:3:2], (405, b"method not allowed\n"))

    def test_the_secret_guards_metrics(self):
        dispatcher = self.start(env={"KELBO_SECRET": SECRET}).wait_until_listening()
        self.assertEqual(dispatcher.request("GET", "/metrics")[:3:2], (401, b"unauthorized\n"))
        self.assertIn("kelbo_build_info", self.scrape(dispatcher, {"Authorization": f"Bearer {SECRET}"}))


@needs_promtool
class ShippedPrometheusFiles(unittest.TestCase):
    def promtool(self, *args):
        done = subprocess.run(["promtool", *args], cwd=DEPLOY, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_config_and_rules_check_and_the_alerts_fire_when_they_should(self):
        self.promtool("check", "config", "prometheus.yml")
        self.promtool("check", "rules", "kelbo_dispatcher_rules.yml")
        self.promtool("test", "rules", "kelbo_dispatcher_rules_test.yml")


@unittest.skipUnless(shutil.which("prometheus"), "needs prometheus (scripts/setup)")
class RealPrometheus(MetricsTestCase):
    def start_prometheus(self, dispatcher_port):
        """The shipped configuration, pointed at the dispatcher and scraping every second."""
        directory = tempfile.mkdtemp(prefix="kelbo-prometheus-")
        self.addCleanup(shutil.rmtree, directory, True)
        with open(os.path.join(DEPLOY, "prometheus.yml")) as handle:
            config = handle.read()
        config = config.replace("scrape_interval: 15s", "scrape_interval: 1s")
        config = config.replace("localhost:18081", f"127.0.0.1:{dispatcher_port}")
        with open(os.path.join(directory, "prometheus.yml"), "w") as handle:
            handle.write(config)
        shutil.copy(os.path.join(DEPLOY, "kelbo_dispatcher_rules.yml"), directory)
        port = free_port()
        log = open(os.path.join(directory, "prometheus.log"), "wb")
        self.addCleanup(log.close)
        server = subprocess.Popen(
            ["prometheus", "--config.file", os.path.join(directory, "prometheus.yml"),
             "--storage.tsdb.path", os.path.join(directory, "data"),
             "--web.listen-address", f"127.0.0.1:{port}"],
            stdout=log, stderr=subprocess.STDOUT)

        def stop():
            server.terminate()
            try:
                server.wait(30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait(10)
        self.addCleanup(stop)
        return port

    def query(self, port, expression):
        path = "/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        try:
            status, _, body = request(port, "GET", path, timeout=5)
        except OSError:
            return None
        if status != 200:
            return None
        result = json.loads(body)["data"]["result"]
        return result[0]["value"][1] if result else None

    def test_prometheus_scrapes_the_queue_length(self):
        dispatcher = self.start().wait_until_listening()
        self.comment(dispatcher, 1, "/claude start")
        self.comment(dispatcher, 2, "/claude wait")
        self.comment(dispatcher, 3, "/claude wait too")
        port = self.start_prometheus(dispatcher.port)
        value = wait_until(lambda: self.query(port, "kelbo_dispatcher_queue_length"), 90,
                           "Prometheus to scrape the dispatcher")
        self.assertEqual(value, "2")
        self.assertEqual(self.query(port, 'up{job="kelbo-dispatcher"}'), "1")


class JsonLog(MetricsTestCase):
    def records(self, dispatcher):
        return [json.loads(raw) for raw in dispatcher.raw_lines()]

    def wait_for(self, dispatcher, msg):
        return wait_until(lambda: next((r for r in self.records(dispatcher) if r["msg"] == msg), None),
                          15, f"log record {msg!r}")

    def test_every_line_is_an_object_with_the_fields_of_its_event(self):
        dispatcher = self.start("--log-format", "json")
        listening = self.wait_for(dispatcher, f"dispatcher: listening on :{dispatcher.port}")
        self.assertEqual(listening["port"], dispatcher.port)
        self.comment(dispatcher, 7, "/claude fix <it>\n")
        assigned = self.wait_for(dispatcher, "dispatcher: assigned issue=7 repo=o/r to slot=b-good")
        self.assertEqual({k: assigned[k] for k in ("level", "repo", "issue", "slot", "user")},
                         {"level": "info", "repo": "o/r", "issue": 7, "slot": "b-good", "user": "ana"})
        failed = next(r for r in self.records(dispatcher) if r["msg"].startswith("dispatcher: slot a-down identity"))
        self.assertEqual((failed["level"], failed["slot"]), ("warn", "a-down"))
        self.assertTrue(failed["error"].startswith("healthz unreachable: "), failed)
        dispatcher.post_event(event="action_run", repo="o/r", branch="evil\nbranch", status="ok")
        run = self.wait_for(dispatcher, "dispatcher: action_run event repo=o/r branch=evil\\nbranch status=ok (no action)")
        self.assertEqual(run["branch"], "evil\nbranch")

        raw = dispatcher.raw_lines()
        self.assertTrue(all(line.endswith(b"}\n") and line.count(b"\n") == 1 for line in raw), raw)
        for record in self.records(dispatcher):
            self.assertEqual(list(record)[:3], ["time", "level", "msg"])
            self.assertRegex(record["time"], RFC3339)
            self.assertIn(record["level"], ("info", "warn", "error"))

    def test_unknown_format_is_refused(self):
        status, _, err = run_kelbo("dispatcher", "run", "--log-format", "xml", "--slot", "s=http://127.0.0.1:1",
                                   "--forgejo-token", "x", "--relay", self.relay.url)
        self.assertEqual(status, 1)
        self.assertIn('Error: invalid --log-format "xml": expected text or json\n', err.decode())
        self.assertEqual(self.relay.register_calls(), [])


if __name__ == "__main__":
    unittest.main()
