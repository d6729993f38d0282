"""Appends one benchmark figure to the file named by $KELBO_BENCH_RESULTS, for bench/run.

From a script:  python3 bench/record.py FIGURE UNIT VALUE [REFERENCE REFERENCE_VALUE] --goal GOAL
From Python:    record(figure, unit, value, reference=None, reference_value=None, goal=None)

UNIT is one of ms, req/s, KiB, calls. GOAL reads "ratio <= 1.15", "ratio >= 2" (the figure over its
reference) or "value <= 6144" (the figure itself, in its unit). Without $KELBO_BENCH_RESULTS
nothing is written, so every benchmark also runs on its own.
"""

import argparse
import json
import os


def record(figure, unit, value, reference=None, reference_value=None, goal=None):
    path = os.environ.get("KELBO_BENCH_RESULTS")
    if not path:
        return
    entry = {"figure": figure, "unit": unit, "value": float(value), "reference": reference,
             "reference_value": None if reference_value is None else float(reference_value),
             "goal": goal}
    with open(path, "a") as results:
        results.write(json.dumps(entry) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("figure")
    parser.add_argument("unit")
    parser.add_argument("value", type=float)
    parser.add_argument("reference", nargs="?")
    parser.add_argument("reference_value", nargs="?", type=float)
    parser.add_argument("--goal")
    args = parser.parse_args()
    record(args.figure, args.unit, args.value, args.reference, args.reference_value, args.goal)


if __name__ == "__main__":
    main()
