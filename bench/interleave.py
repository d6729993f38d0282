"""Measures several things in interleaved rounds, so that their ratios hold on a drifting host.

On a shared host whose speed drifts over seconds, measuring one thing for its whole time and
then the next lets a slow spell land on one of them only. Here every round measures each thing
once, in an order that rotates from round to round, so the drift slows all of them alike.
"""

import statistics


def interleaved_medians(names, rounds, measure):
    """Calls measure(name) once for every name in each of `rounds` rounds; each name's median."""
    names = list(names)
    values = {name: [] for name in names}
    for round_index in range(rounds):
        shift = round_index % len(names)
        for name in names[shift:] + names[:shift]:
            values[name].append(measure(name))
    return {name: statistics.median(measured) for name, measured in values.items()}
