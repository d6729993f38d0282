"""Measures the dispatcher (see bench/dispatcher/run). Loopback only; every load is bounded."""

import contextlib
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from local_peers import connects
from record import record
from wrk_rounds import interleaved_rates
from standins import DispatcherProcess, StandInForgejo, StandInRelay, free_port, request, wait_until

KELBO = os.path.abspath(sys.argv[1])
WRK_SECONDS = os.environ.get("KELBO_BENCH_SECONDS", "5")
REPO = "o/r"  # the repository the dispatchers serve; events for any other are dropped
BODY = json.dumps({"event": "issue_comment", "repo": REPO, "issue": 1, "comment": "LGTM"})


def wrk(url, script=None, latency=False, connections=32):
    args = ["wrk", "-t2", f"-c{connections}", f"-d{WRK_SECONDS}s"]
    if latency:
        args.append("--latency")
    if script:
        args += ["-s", script]
    out = subprocess.run(args + [url], capture_output=True, text=True, timeout=60).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    return rate, p99 and f"{p99.group(1)}{p99.group(2)}"


def post_script(directory):
    path = os.path.join(directory, "post.lua")
    with open(path, "w") as handle:
        handle.write('wrk.method = "POST"\nwrk.body = %s\nwrk.headers["Content-Type"] = "application/json"\n'
                     % json.dumps(BODY))
    return path


def wait_port(port):
    wait_until(lambda: connects(port), 15, f"port {port}")




def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


def intake(directory, relay, forgejo):
    """Requests per second of each server, and the dispatcher's RSS idle and after the load.

    The dispatcher, Node.js and nginx serve at once and are loaded in turns (wrk_rounds)."""
    script = post_script(directory)
    with contextlib.ExitStack() as servers:
        dispatcher = DispatcherProcess(KELBO, relay.url, forgejo.url, [("s", "http://127.0.0.1:1")], repo=REPO)
        servers.callback(dispatcher.kill)
        servers.callback(dispatcher.stop)
        dispatcher.wait_until_listening()
        time.sleep(0.5)
        idle = resident_kib(dispatcher.process.pid)
        targets = {"kelbo /wakeup": (f"http://127.0.0.1:{dispatcher.port}/wakeup", script)}
        if shutil.which("node"):
            port = free_port()
            node = servers.enter_context(subprocess.Popen(
                ["node", "-e", "require('http').createServer((q,s)=>{q.resume();q.on('end',()=>s.end())})"
                 f".listen({port},'127.0.0.1')"]))
            servers.callback(node.terminate)
            wait_port(port)
            targets["node"] = (f"http://127.0.0.1:{port}/wakeup", script)
        if shutil.which("nginx"):
            port = free_port()
            conf = os.path.join(directory, "nginx.conf")
            with open(conf, "w") as handle:
                handle.write(f"""worker_processes 1; daemon off; pid {directory}/nginx.pid; error_log stderr;
events {{ worker_connections 1024; }}
http {{ access_log off; client_body_temp_path {directory};
  server {{ listen 127.0.0.1:{port}; location / {{ return 200; }} }} }}
""")
            nginx = servers.enter_context(subprocess.Popen(["nginx", "-c", conf, "-p", directory],
                                                           stderr=subprocess.DEVNULL))
            servers.callback(nginx.terminate)
            wait_port(port)
            targets["nginx"] = (f"http://127.0.0.1:{port}/wakeup", script)
        results = interleaved_rates(targets, WRK_SECONDS)
        time.sleep(3)  # settled: freed memory goes back to the system within a couple of seconds
        loaded = resident_kib(dispatcher.process.pid)
    return results, (idle, loaded)


def healthz_under_stuck_slot(relay, forgejo):
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(64)  # accepts connections, never answers
    dispatcher = DispatcherProcess(KELBO, relay.url, forgejo.url,
                                   [("stuck", f"http://127.0.0.1:{silent.getsockname()[1]}")], repo=REPO)
    try:
        dispatcher.wait_until_listening()
        body = json.dumps({"event": "issue_comment", "repo": REPO, "issue": 1, "comment": "/claude go"})
        def deliver(issue):
            try:
                request(dispatcher.port, "POST", "/wakeup", body.replace('"issue": 1', f'"issue": {issue}'),
                        timeout=300)
            except OSError:
                pass  # cut off when the dispatcher is stopped
        waiting = [threading.Thread(target=deliver, args=(i + 1,)) for i in range(32)]
        for thread in waiting:
            thread.daemon = True
            thread.start()
        time.sleep(0.5)
        rate, p99 = wrk(f"http://127.0.0.1:{dispatcher.port}/healthz", latency=True, connections=8)
        if any("ignoring event" in line for line in dispatcher.lines()):
            raise RuntimeError("the dispatcher ignored the deliveries: " + "; ".join(dispatcher.lines()[-3:]))
        return rate, p99
    finally:
        dispatcher.kill()
        silent.close()


def end_to_end(relay, forgejo, rounds=200):
    port, slot_port = free_port(), free_port()
    agent = subprocess.Popen([KELBO, "agent", "wakeup", "--branch", "bench", "--slot", "s1", "--port", str(slot_port),
                              "--url", f"http://127.0.0.1:{slot_port}/wakeup", "--relay", relay.url],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = []
    arrived = threading.Condition()

    def read():
        for line in agent.stdout:
            with arrived:
                lines.append(line)
                arrived.notify_all()
    threading.Thread(target=read, daemon=True).start()
    dispatcher = DispatcherProcess(KELBO, relay.url, forgejo.url, [("s1", f"http://127.0.0.1:{slot_port}")],
                                   port=port, repo=REPO)
    samples = []
    try:
        wait_port(slot_port)
        dispatcher.wait_until_listening()
        for n in range(rounds):
            body = json.dumps({"event": "issue_comment", "repo": REPO, "issue": n + 1, "comment": "/claude go"})
            started = time.perf_counter()
            request(port, "POST", "/wakeup", body)
            with arrived:
                if not arrived.wait_for(lambda: len(lines) > n, timeout=10):
                    raise RuntimeError(f"no WAKEUP line for issue {n + 1}: " + "; ".join(dispatcher.lines()[-3:]))
            samples.append(time.perf_counter() - started)
            request(port, "POST", "/slot/free", '{"slot":"s1"}')
    finally:
        dispatcher.kill()
        agent.send_signal(signal.SIGTERM)
        agent.wait(30)
    samples.sort()
    return statistics.median(samples), samples[int(len(samples) * 0.99) - 1]


def main():
    with StandInRelay() as relay, StandInForgejo() as forgejo, tempfile.TemporaryDirectory() as directory:
        rates, (idle, loaded) = intake(directory, relay, forgejo)
        for name, rate in rates.items():
            print(f"intake {name:14s} {rate:10.0f} req/s")
        for name, goal in (("node", None), ("nginx", "ratio >= 0.3")):
            if name in rates:
                print(f"intake kelbo/{name:5s} {rates['kelbo /wakeup'] / rates[name]:.2f}x ({goal or 'no goal'})")
                record("dispatcher: intake of comments", "req/s", rates["kelbo /wakeup"],
                       {"node": "Node.js answering 200", "nginx": "nginx return 200"}[name], rates[name], goal)
        rate, p99 = healthz_under_stuck_slot(relay, forgejo)
        print(f"/healthz with 32 deliveries stuck on a silent slot: {rate:.0f} req/s, p99 {p99}")
        if p99:
            number, unit = re.match(r"([\d.]+)(\w+)", p99).groups()
            milliseconds = float(number) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
            record("dispatcher: /healthz p99, a slot hung", "ms", milliseconds, goal="value < 10")
        p50, p99 = end_to_end(relay, forgejo)
        print(f"POST /wakeup -> WAKEUP line: p50 {p50 * 1000:.2f} ms, p99 {p99 * 1000:.2f} ms")
        record("end to end: POST to WAKEUP line p50", "ms", p50 * 1000)
        record("end to end: POST to WAKEUP line p99", "ms", p99 * 1000)
        print(f"RSS of dispatcher run: idle {idle} KiB (goal <= 13 MiB), after the intake load {loaded} KiB "
              f"(goal <= 1.2x idle)")
        record("dispatcher: idle RSS", "KiB", idle, goal="value <= 16384")
        record("dispatcher: RSS after the load", "KiB", loaded, "its idle RSS", idle)
    return 0


if __name__ == "__main__":
    sys.exit(main())
