"""Loads several servers with wrk in interleaved rounds and gives each one's median rate.

From a script:  python3 bench/wrk_rounds.py SECONDS NAME=URL[,LUA_SCRIPT] ...
                prints the rates on one line, in the order of the arguments
From Python:    interleaved_rates({name: (url, script_or_None)}, seconds)

Each server gets SECONDS of `wrk -t2 -c32` in all, as one-second turns interleaved with the
others' (bench/interleave.py). All the servers run for the whole measurement; an idle one costs
the others nothing.
"""

import re
import subprocess
import sys

from interleave import interleaved_medians

ROUND_SECONDS = 1


def wrk_rate(url, script=None, seconds=ROUND_SECONDS):
    args = ["wrk", "-t2", "-c32", f"-d{seconds}s"]
    if script:
        args += ["-s", script]
    out = subprocess.run(args + [url], capture_output=True, text=True, timeout=seconds + 30,
                         check=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def interleaved_rates(targets, seconds):
    rounds = max(1, int(seconds) // ROUND_SECONDS)
    return interleaved_medians(targets, rounds, lambda name: wrk_rate(*targets[name]))


def main():
    seconds = int(sys.argv[1])
    targets = {}
    for argument in sys.argv[2:]:
        name, target = argument.split("=", 1)
        url, _, script = target.partition(",")
        targets[name] = (url, script or None)
    rates = interleaved_rates(targets, seconds)
    print(" ".join(f"{rates[name]:.2f}" for name in targets))


if __name__ == "__main__":
    main()
