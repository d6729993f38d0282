"""Measures the dispatcher's catch-up sweep and its intake of comment ids (see bench/sweep/run).
Loopback only; every load is bounded in count and time."""

import json
import os
import sys
import tempfile
import time

from local_peers import comment_sink
from record import record
from wrk_rounds import interleaved_rates
from standins import DispatcherProcess, StandInForgejo, StandInRelay, StandInSlot, free_port, request, wait_until

KELBO = os.path.abspath(sys.argv[1])
QUICK = "--quick" in sys.argv[2:] or os.environ.get("KELBO_BENCH_SECONDS") == "1"
WRK_SECONDS = "1" if QUICK else os.environ.get("KELBO_BENCH_SECONDS", "5")
COMMENTS = int(os.environ.get("KELBO_BENCH_SWEEP_COMMENTS", "1000" if QUICK else "10000"))
COMMANDS = 50
REPO = "o/r"


def sweep(relay, forgejo, directory):
    """A state file made first, then the comments written while the dispatcher was stopped; the
    restart's first sweep finds them. Returns (seconds, API calls) of that sweep."""
    state = os.path.join(directory, "sweep.db")
    slots = [StandInSlot(f"slot-{n}").start() for n in range(1, 5)]
    try:
        first = DispatcherProcess(KELBO, relay.url, forgejo.url, [(s.name, s.url) for s in slots],
                                  extra_args=["--state", state], repo=REPO)
        try:
            first.wait_until_listening()
            wait_until(lambda: forgejo.api_reads, 30, "the first sweep")
            first.stop()
        finally:
            first.kill()
        every = COMMENTS // COMMANDS
        for n in range(COMMENTS):
            command = n % every == 0 and n // every < COMMANDS
            issue = n // every + 1 if command else n % 300 + 1
            forgejo.add_comment(issue, "bench", f"/claude task {n}" if command else f"just talk {n}")
        with forgejo.lock:
            forgejo.api_reads.clear()
            forgejo.api_read_times.clear()
        second = DispatcherProcess(KELBO, relay.url, forgejo.url, [(s.name, s.url) for s in slots],
                                   extra_args=["--state", state], repo=REPO)
        try:
            second.wait_until_listening()

            def swept():
                _, _, body = second.request("GET", "/history?limit=1000")
                return sum(entry["kind"] == "swept" for entry in json.loads(body)) == COMMANDS
            wait_until(swept, 300, "the sweep")
            # The sweep ends with one pull request read per busy slot.
            wait_until(lambda: sum("/pulls/" in path for path in forgejo.api_reads) >= len(slots), 60,
                       "the pull request reads")
            with forgejo.lock:
                calls = len(forgejo.api_reads)
                seconds = forgejo.api_read_times[-1] - forgejo.api_read_times[0]
        finally:
            second.kill()
        return seconds, calls
    finally:
        for slot in slots:
            slot.stop()






def claude_script(directory, with_id):
    """A wrk script of /claude commands on random issues; with_id: each carries a comment_id of
    its own."""
    script = os.path.join(directory, f"claude-{'id' if with_id else 'plain'}.lua")
    id_field = ',\\"comment_id\\":%d' if with_id else ""
    id_value = ", next_id()" if with_id else ""
    with open(script, "w") as handle:
        handle.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n'
                     # Each wrk thread has a Lua state of its own: setup() gives each its range,
                     # and each run (a second apart from the last) ranges of its own.
                     "local threads = 0\n"
                     "function setup(thread) threads = threads + 1\n"
                     "  thread:set('base', threads * 1e10 + (os.time() % 100000) * 1e5) end\n"
                     "local counter\n"
                     "function next_id() counter = (counter or base) + 1 return counter end\n"
                     "request = function()\n"
                     f"  local body = string.format(\"{{\\\"event\\\":\\\"issue_comment\\\",\\\"repo\\\":\\\"{REPO}\\\","
                     f"\\\"issue\\\":%d,\\\"user\\\":\\\"bench\\\",\\\"comment\\\":\\\"/claude go\\\"{id_field}}}\","
                     f" math.random(1, 1000){id_value})\n"
                     "  return wrk.format(nil, nil, nil, body)\nend\n")
    return script


def intake(relay, forgejo, directory):
    """Two dispatchers, loaded in interleaved turns; every slot refuses and is passed over, so
    each command is queued or updates its entry."""
    node, sink = comment_sink()
    dispatchers = {}
    try:
        targets = {}
        for name, with_id in (("without", False), ("with", True)):
            dispatcher = DispatcherProcess(KELBO, relay.url, sink or forgejo.url,
                                           [("s", f"http://127.0.0.1:{free_port()}")],
                                           extra_args=["--slot-retry-after", "3600"], repo=REPO)
            dispatchers[name] = dispatcher
            dispatcher.wait_until_listening()
            request(dispatcher.port, "POST", "/wakeup", json.dumps(
                {"event": "issue_comment", "repo": REPO, "issue": 1, "user": "bench",
                 "comment": "/claude go"}))  # the slot fails once
            targets[name] = (f"http://127.0.0.1:{dispatcher.port}/wakeup", claude_script(directory, with_id))
        rates = interleaved_rates(targets, WRK_SECONDS)
        _, _, metrics = dispatchers["with"].request("GET", "/metrics")
        if b"kelbo_dispatcher_duplicates_total 0\n" not in metrics:
            raise RuntimeError("generated comment ids repeated")
        return rates
    finally:
        for dispatcher in dispatchers.values():
            dispatcher.kill()
        if node:
            node.terminate()
            node.wait(10)


def main():
    with StandInRelay() as relay, StandInForgejo(login="kelbo-bot") as forgejo, \
            tempfile.TemporaryDirectory() as directory:
        seconds, calls = sweep(relay, forgejo, directory)
        print(f"sweep over {COMMENTS} comments with {COMMANDS} commands: {seconds * 1000:.0f} ms, "
              f"{calls} API calls")
        record(f"sweep: {COMMENTS} comments, {COMMANDS} commands, wall time", "ms", seconds * 1000)
        record(f"sweep: {COMMENTS} comments, {COMMANDS} commands, API calls", "calls", calls)
        rates = intake(relay, forgejo, directory)
        print(f"intake of /claude: {rates['with']:.0f} req/s with comment_id, {rates['without']:.0f} "
              f"req/s without, ratio {rates['with'] / rates['without']:.2f}")
        record("dispatcher: intake of /claude with comment_id", "req/s", rates["with"],
               "without comment_id", rates["without"], "ratio >= 0.8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
