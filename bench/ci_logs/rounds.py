"""Times shell commands in interleaved rounds (bench/interleave.py) and prints each one's median.

Usage: rounds.py ROUNDS NAME=COMMAND ...   (prints {"NAME": median_ms, ...} as JSON)

One untimed warm-up round comes first. Before each timed run the file system is synced, untimed,
so the write-back of one run's output does not land in the next.
"""

import json
import os
import subprocess
import sys
import time

from interleave import interleaved_medians


def run_once(command):
    os.sync()
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command], check=True)
    return (time.perf_counter() - start) * 1000


def main():
    rounds = int(sys.argv[1])
    commands = dict(argument.split("=", 1) for argument in sys.argv[2:])
    for command in commands.values():
        run_once(command)
    medians = interleaved_medians(commands, rounds, lambda name: run_once(commands[name]))
    print(json.dumps(medians))


if __name__ == "__main__":
    main()
