"""Cost of the analysis API over the bare native calls, for one ranking of a drawn hand.

    python3 bench/bench_api.py [--hands N] [--shantens 1,2,3] [--draws D] [--seed S]

With the package installed. Deals seeded 14-tile hands (no melds, four players, nothing seen)
per shanten and ranks each one three ways on long-lived objects, the three taking turns hand by
hand: `Analyst.rank_discards` (the API: checks, the native ranking, improving draws, result
objects, sorting), the loop a user would write over `OutlookSolver.solve` (one solve per discard
that keeps the shanten, the discard counted as visible, sorted by the same key), and the bare
`DiscardRanker.rank` call the API wraps. Prints the median microseconds of each and the ratios
API/loop and API/ranker. Only prints figures; nothing asserts on time.
"""

import argparse
import random
import statistics
import sys
import time

import morvel_native
import morvel_analysis as ma
from morvel_analysis._outlook import DiscardRanker


def deal(kernel, rng, shanten, n):
    hands = []
    while len(hands) < n:
        wall = [k for k in range(34) for _ in range(4)]
        rng.shuffle(wall)
        counts = [0] * 34
        for k in wall[:14]:
            counts[k] += 1
        if kernel.shanten_counts(counts, 0) == shanten:
            hands.append(counts)
    return hands


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--hands", type=int, default=200)
    p.add_argument("--shantens", default="1,2,3")
    p.add_argument("--draws", type=int, default=17)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--repeats", type=int, default=5, help="timings per hand and way; the least counts")
    args = p.parse_args()
    payload = ma.load_payload()
    kernel = morvel_native.ShantenKernel(payload)
    solver = morvel_native.OutlookSolver(payload)
    ranker = DiscardRanker(payload)
    analyst = ma.Analyst(payload)
    none = [0] * 34

    def api(counts):
        return analyst.rank_discards(counts, draws=args.draws)

    def loop(counts):
        s = kernel.shanten_counts(counts, 0)
        rows = []
        for k, v in enumerate(kernel.probe_shantens(counts, 0, -1)):
            if v == s:
                rest, seen = list(counts), list(none)
                rest[k] -= 1
                seen[k] += 1
                ready, win = solver.solve(rest, 0, args.draws, seen)
                rows.append((-win[-1], -ready[-1], k, ready, win))
        rows.sort(key=lambda r: r[:3])
        return rows

    def bare(counts):
        return ranker.rank(counts, 0, args.draws, none)

    ways = {"api": api, "solve loop": loop, "ranker": bare}
    print(f"hands: {args.hands} per shanten, 14 tiles, no melds, 4 players, nothing seen, "
          f"{args.draws} draws; least of {args.repeats} per hand, median over hands")
    print(f"{'shanten':>7} {'api us':>10} {'loop us':>10} {'ranker us':>10} {'api/loop':>9} {'api/ranker':>11}")
    rng = random.Random(args.seed)
    for shanten in [int(s) for s in args.shantens.split(",")]:
        times = {name: [] for name in ways}
        for i, counts in enumerate(deal(kernel, rng, shanten, args.hands)):
            order = list(ways.items())
            order = order[i % 3:] + order[:i % 3]
            for name, way in order:
                best = float("inf")
                for _ in range(args.repeats):
                    t0 = time.perf_counter()
                    way(counts)
                    best = min(best, time.perf_counter() - t0)
                times[name].append(best)
        med = {name: statistics.median(t) * 1e6 for name, t in times.items()}
        print(f"{shanten:>7} {med['api']:>10.1f} {med['solve loop']:>10.1f} {med['ranker']:>10.1f} "
              f"{med['api'] / med['solve loop']:>9.2f} {med['api'] / med['ranker']:>11.2f}")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
