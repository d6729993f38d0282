"""Measures the dispatcher's state file and slow-slot handling (see bench/dispatcher_state/run).
Loopback only; every load is bounded in count and time."""

import json
import os
import re
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from local_peers import comment_sink
from record import record
from standins import DispatcherProcess, StandInForgejo, StandInRelay, free_port, request, wait_until

KELBO = os.path.abspath(sys.argv[1])
QUICK = "--quick" in sys.argv[2:] or os.environ.get("KELBO_BENCH_SECONDS") == "1"
WRK_SECONDS = "1" if QUICK else os.environ.get("KELBO_BENCH_SECONDS", "5")
REPO = "o/r"  # the repository the dispatchers serve; events for any other are dropped


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


def comment(issue, text="/claude go"):
    return json.dumps({"event": "issue_comment", "repo": REPO, "issue": issue, "user": "bench",
                       "comment": text})


def hung_slot(relay, forgejo, deliveries=32):
    """One free slot that accepts connections and never answers."""
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(128)
    dispatcher = DispatcherProcess(KELBO, relay.url, forgejo.url,
                                   [("hung", f"http://127.0.0.1:{silent.getsockname()[1]}")], repo=REPO)
    placed = []
    lock = threading.Lock()
    try:
        dispatcher.wait_until_listening()

        def deliver(issue):
            started = time.monotonic()
            request(dispatcher.port, "POST", "/wakeup", comment(issue), timeout=300)
            with lock:
                placed.append(time.monotonic() - started)
        senders = [threading.Thread(target=deliver, args=(issue,), daemon=True)
                   for issue in range(1, deliveries + 1)]
        for sender in senders:
            sender.start()
            time.sleep(0.01)
        listing = []
        deadline = time.monotonic() + (3 if QUICK else 8)
        while time.monotonic() < deadline:
            started = time.monotonic()
            request(dispatcher.port, "GET", "/slots", timeout=30)
            listing.append(time.monotonic() - started)
        for sender in senders:
            sender.join(60)
        if any("ignoring event" in line for line in dispatcher.lines()):
            raise RuntimeError("the dispatcher ignored the deliveries: " + "; ".join(dispatcher.lines()[-3:]))
        return percentile(listing, 0.99), len(listing), max(placed), len(placed)
    finally:
        dispatcher.kill()
        silent.close()






def wrk_claude(port, directory):
    script = os.path.join(directory, "claude.lua")
    with open(script, "w") as handle:
        handle.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n'
                     "request = function()\n"
                     f"  local body = string.format('{{\"event\":\"issue_comment\",\"repo\":\"{REPO}\","
                     "\"issue\":%d,\"user\":\"bench\",\"comment\":\"/claude go\"}', math.random(1, 1000))\n"
                     "  return wrk.format(nil, nil, nil, body)\nend\n")
    out = subprocess.run(["wrk", "-t2", "-c16", f"-d{WRK_SECONDS}s", "-s", script,
                          f"http://127.0.0.1:{port}/wakeup"], capture_output=True, text=True, timeout=60).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def intake(relay, forgejo, directory):
    """Every slot refuses and is passed over, so each command is queued or updates its entry."""
    node, sink = comment_sink()
    forgejo_url = sink or forgejo.url
    rates = {}
    try:
        for name, extra in (("memory", []), ("state", ["--state", os.path.join(directory, "intake.db")])):
            dispatcher = DispatcherProcess(KELBO, relay.url, forgejo_url, [("s", f"http://127.0.0.1:{free_port()}")],
                                           extra_args=["--slot-retry-after", "3600", *extra], repo=REPO)
            try:
                dispatcher.wait_until_listening()
                request(dispatcher.port, "POST", "/wakeup", comment(1))  # the slot fails once
                rates[name] = wrk_claude(dispatcher.port, directory)
                if json.loads(request(dispatcher.port, "GET", "/queue")[2]) == []:
                    raise RuntimeError(f"nothing was queued ({name}): " + "; ".join(dispatcher.lines()[-3:]))
            finally:
                dispatcher.kill()
    finally:
        if node:
            node.terminate()
            node.wait(10)
    return rates


def startup(relay, forgejo, directory, history_rows=10_000, queued=1_000, rounds=10):
    path = os.path.join(directory, "startup.db")
    slots = [("s", f"http://127.0.0.1:{free_port()}")]
    first = DispatcherProcess(KELBO, relay.url, forgejo.url, slots, extra_args=["--state", path], repo=REPO)
    first.wait_until_listening()
    first.stop()
    first.kill()
    now = time.time_ns()
    with sqlite3.connect(path) as database:
        database.executemany(
            "INSERT INTO history (time, kind, repo, issue, user, slot, intent, detail) VALUES (?,?,?,?,?,?,?,?)",
            ((now - n * 1_000_000, "command", REPO, n, "bench", "", "go", "") for n in range(history_rows)))
        database.executemany(
            "INSERT INTO queue (position, repo, issue, event, intent) VALUES (?,?,?,?,?)",
            ((n + 1, REPO, n + 1, comment(n + 1), "go") for n in range(queued)))
    samples = []
    for _ in range(2 if QUICK else rounds):
        port = free_port()
        started = time.monotonic()
        process = subprocess.Popen([KELBO, "dispatcher", "run", "--relay", relay.url, "--forgejo-url", forgejo.url,
                                    "--forgejo-token", "x", "--port", str(port), "--state", path, "--repo", REPO,
                                    "--slot", f"s={slots[0][1]}"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = started + 30
            while time.monotonic() < deadline:
                try:
                    if request(port, "GET", "/healthz", timeout=1)[0] == 200:
                        break
                except OSError:
                    time.sleep(0.001)
            samples.append(time.monotonic() - started)
        finally:
            process.terminate()
            process.wait(30)
    return statistics.median(samples)


def main():
    with StandInRelay() as relay, StandInForgejo() as forgejo, tempfile.TemporaryDirectory() as directory:
        p99, listings, slowest, placed = hung_slot(relay, forgejo)
        print(f"hung slot: /slots p99 {p99 * 1000:.2f} ms over {listings} listings; "
              f"{placed} deliveries, slowest placed or queued after {slowest:.2f} s")
        record("hung slot: /slots p99", "ms", p99 * 1000, goal="value < 10")
        record("hung slot: slowest delivery placed or queued", "ms", slowest * 1000, goal="value <= 5500")
        rates = intake(relay, forgejo, directory)
        print(f"intake of /claude: {rates['memory']:.0f} req/s in memory, {rates['state']:.0f} req/s "
              f"with --state, ratio {rates['state'] / rates['memory']:.2f}")
        record("dispatcher: intake of /claude with --state", "req/s", rates["state"],
               "without --state", rates["memory"], "ratio >= 0.5")
        started = startup(relay, forgejo, directory)
        print(f"start-up to /healthz with 10,000 history rows and 1,000 queued: {started * 1000:.1f} ms (median)")
        record("dispatcher: start-up to /healthz, 10k history, 1k queued", "ms", started * 1000,
               goal="value < 100")
    return 0


if __name__ == "__main__":
    sys.exit(main())
