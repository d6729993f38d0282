"""Times shell commands in interleaved rounds and prints each one's median wall time.

Usage: rounds.py ROUNDS NAME=COMMAND ...   (prints {"NAME": median_ms, ...} as JSON)

Each round runs every command once, in an order that rotates from round to round, after one
untimed warm-up round. On a shared host whose speed drifts over seconds, timing one command's
runs back to back and then the next's lets a slow spell land on one of them only; interleaved,
the drift slows every command alike and their ratio holds. Before each timed run the file
system is synced, untimed, so the write-back of one run's output does not land in the next.
"""

import json
import os
import statistics
import subprocess
import sys
import time


def run_once(command):
    os.sync()
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command], check=True)
    return (time.perf_counter() - start) * 1000


def main():
    rounds = int(sys.argv[1])
    commands = [argument.split("=", 1) for argument in sys.argv[2:]]
    for _, command in commands:
        run_once(command)
    times = {name: [] for name, _ in commands}
    for round_index in range(rounds):
        shift = round_index % len(commands)
        for name, command in commands[shift:] + commands[:shift]:
            times[name].append(run_once(command))
    print(json.dumps({name: statistics.median(values) for name, values in times.items()}))


if __name__ == "__main__":
    main()
