"""Calls per second through the morvel_native binding, next to the cost of bytes(counts).

    python3 bench/bench_calls.py [--hands N] [--repeats R]

bytes(counts) is the list-to-buffer conversion any binding has to do, so it is the floor
against which the per-call overhead of shanten_counts(list, 0) is read.
"""

import argparse
import platform
import random
import timeit
from collections import deque
from itertools import repeat

import morvel_native
import morvel_analysis
from machine import cpu_model

SEED = 0x6D6F7276656C


def deal(count, seed=SEED):
    """Half 13-tile, then half 14-tile hands as 34-entry count lists, each from a fresh wall."""
    rng = random.Random(seed)
    hands = []
    for h in range(count):
        wall = [t // 4 for t in range(136)]
        # random.shuffle's algorithm may change between Pythons; random() may not.
        for i in range(len(wall) - 1, 0, -1):
            j = int(rng.random() * (i + 1))
            wall[i], wall[j] = wall[j], wall[i]
        counts = [0] * 34
        for kind in wall[: 13 if h < count // 2 else 14]:
            counts[kind] += 1
        hands.append(counts)
    return hands


def best_ns_per_call(run, calls, repeats):
    # The minimum is the run least disturbed by the rest of the machine.
    return min(timeit.repeat(run, number=1, repeat=repeats)) * 1e9 / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hands", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    if args.hands < 2:
        parser.error("--hands must be at least 2")

    kernel = morvel_native.ShantenKernel(morvel_analysis.load_payload())
    lists = deal(args.hands)
    blobs = [bytes(c) for c in lists]
    thirteen = lists[: args.hands // 2]
    # An exception here would otherwise surface mid-timing, or worse, time an error path.
    for c in lists:
        kernel.shanten_counts(c, 0)
    for c in thirteen:
        kernel.probe_shantens(c, 0, 1)

    # deque(map(...), 0) drives the calls from C, so the loop adds as little as it can,
    # and the same to every row.
    shanten, probe = kernel.shanten_counts, kernel.probe_shantens
    rows = [
        ("bytes(list)", len(lists), lambda: deque(map(bytes, lists), 0)),
        ("shanten_counts(list, 0)", len(lists), lambda: deque(map(shanten, lists, repeat(0)), 0)),
        ("shanten_counts(bytes, 0)", len(blobs), lambda: deque(map(shanten, blobs, repeat(0)), 0)),
        ("probe_shantens(list, 0, 1) [13]", len(thirteen),
         lambda: deque(map(probe, thirteen, repeat(0), repeat(1)), 0)),
    ]
    ns = {name: best_ns_per_call(run, calls, args.repeats) for name, calls, run in rows}

    print(f"cpu:    {cpu_model()}")
    print(f"python: {platform.python_implementation()} {platform.python_version()}")
    print(f"hands:  {args.hands} ({len(thirteen)} of 13 tiles, {args.hands - len(thirteen)} of 14),"
          f" melds 0, best of {args.repeats}")
    print(f"{'':34} {'calls/s':>12} {'ns/call':>10}")
    for name, _, _ in rows:
        print(f"{name:34} {1e9 / ns[name]:12,.0f} {ns[name]:10.1f}")
    print(f"{'shanten(list) / bytes(list)':34} {ns['shanten_counts(list, 0)'] / ns['bytes(list)']:23.2f}")
    print(f"{'probe / shanten(list)':34} "
          f"{ns['probe_shantens(list, 0, 1) [13]'] / ns['shanten_counts(list, 0)']:23.2f}")


if __name__ == "__main__":
    main()
