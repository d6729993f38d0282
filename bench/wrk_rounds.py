"""Loads several servers with wrk in interleaved rounds and gives each one's median rate.

From a script:  python3 bench/wrk_rounds.py SECONDS NAME=URL[,LUA_SCRIPT] ...
                prints {"NAME": requests_per_second, ...} as JSON
From Python:    interleaved_rates({name: (url, script_or_None)}, seconds)

Each server gets SECONDS of `wrk -t2 -c32` in all, as one-second rounds; every round loads each
server once, in an order that rotates from round to round. On a shared host whose speed drifts
over seconds, loading one server for its whole time and then the next lets a slow spell land on
one of them only; interleaved, the drift slows every server alike and their ratios hold. All the
servers run for the whole measurement; an idle one costs the others nothing.
"""

import json
import re
import statistics
import subprocess
import sys

ROUND_SECONDS = 1


def wrk_rate(url, script=None, seconds=ROUND_SECONDS):
    args = ["wrk", "-t2", "-c32", f"-d{seconds}s"]
    if script:
        args += ["-s", script]
    out = subprocess.run(args + [url], capture_output=True, text=True, timeout=seconds + 30,
                         check=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def interleaved_rates(targets, seconds):
    names = list(targets)
    rates = {name: [] for name in names}
    for round_index in range(max(1, int(seconds) // ROUND_SECONDS)):
        shift = round_index % len(names)
        for name in names[shift:] + names[:shift]:
            url, script = targets[name]
            rates[name].append(wrk_rate(url, script))
    return {name: statistics.median(values) for name, values in rates.items()}


def main():
    seconds = int(sys.argv[1])
    targets = {}
    for argument in sys.argv[2:]:
        name, target = argument.split("=", 1)
        url, _, script = target.partition(",")
        targets[name] = (url, script or None)
    print(json.dumps(interleaved_rates(targets, seconds)))


if __name__ == "__main__":
    main()
