"""Hands per second of `analyse_many` with its default executor on 1, 2, 4, 8 and all cores.

    python3 bench/bench_batch.py [--hands N] [--workers-list 1,2,4,8,all] [--draws D] [--seed S]
                                 [--drawn] [--shantens LO-HI]

With the package installed (run it with another build's Python to compare builds: it uses only
what every build has). Deals N (default 10,000) seeded 13-tile resting hands, or with
`--drawn` 14-tile hands, of any shanten or only LO to HI (no melds, four players, nothing
visible), and analyses them all to D (default 12) draws with the default executor of each
size (`workers=`), started afresh per size, every worker's first `Analyst` included. Prints
hands per second, the ratio to one worker (to the smallest size when 1 is not listed), that
ratio per core, and the speed-up each added core brought over the size before. Only prints
figures; nothing asserts on time.
"""

import argparse
import os
import random
import sys
import time

from machine import cpu_model

import morvel_native
from morvel_analysis import format_hand, load_payload
from morvel_analysis.batch import Request, analyse_many


def deal(seed, n, tiles, shantens):
    kernel = morvel_native.ShantenKernel(load_payload())
    rng = random.Random(seed)
    hands = []
    while len(hands) < n:
        wall = [k for k in range(34) for _ in range(4)]
        rng.shuffle(wall)
        counts = [0] * 34
        for k in wall[:tiles]:
            counts[k] += 1
        if shantens is None or shantens[0] <= kernel.shanten_counts(counts, 0) <= shantens[1]:
            hands.append(Request(format_hand(counts)))
    return hands


def span(text):
    low, _, high = text.partition("-")
    return int(low), int(high or low)


def sizes(text):
    cores = os.cpu_count() or 1
    out = []
    for item in text.split(","):
        n = cores if item.strip() == "all" else int(item)
        if n < 1:
            raise argparse.ArgumentTypeError(f"a pool has at least one worker, not {n}")
        if n not in out:
            out.append(n)
    return sorted(out)


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--hands", type=int, default=10_000)
    p.add_argument("--workers-list", type=sizes, default=sizes("1,2,4,8,all"), metavar="LIST",
                   help="pool sizes, comma-separated; 'all' is os.cpu_count() (default 1,2,4,8,all)")
    p.add_argument("--draws", type=int, default=12)
    p.add_argument("--seed", type=int, default=11)
    p.add_argument("--chunk-size", type=int, default=4, help="requests per task (default 4)")
    p.add_argument("--drawn", action="store_true", help="14-tile hands, whose discards are ranked")
    p.add_argument("--shantens", type=span, default=None, metavar="LO-HI", help="only hands of these shantens")
    args = p.parse_args()
    tiles = 14 if args.drawn else 13
    hands = deal(args.seed, args.hands, tiles, args.shantens)
    print(f"cpu:    {cpu_model()}, {os.cpu_count()} logical cores, load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    kind = "drawn" if args.drawn else "resting"
    only = "" if args.shantens is None else f" of shanten {args.shantens[0]} to {args.shantens[1]}"
    print(f"build:  {morvel_native.__file__}")
    print(f"hands:  {args.hands} seeded {tiles}-tile {kind} hands{only}, no melds, 4 players, nothing seen, "
          f"{args.draws} draws, {args.chunk_size} per task")
    print(f"{'workers':>7} {'seconds':>9} {'hands/s':>9} {'x one':>7} {'per core':>9} {'per added core':>15}")
    base = None
    last = None
    for workers in args.workers_list:
        start = time.perf_counter()
        failed = sum(not r.ok for r in analyse_many(hands, workers=workers, draws=args.draws,
                                                      chunk_size=args.chunk_size, progress=False))
        seconds = time.perf_counter() - start
        rate = args.hands / seconds
        if base is None:
            base = rate
        speedup = rate / base
        added = "" if last is None else f"{(speedup - last[1]) / (workers - last[0]):.2f}"
        print(f"{workers:>7} {seconds:>9.1f} {rate:>9.1f} {speedup:>7.2f} {speedup / workers:>9.2f} {added:>15}"
              + (f"  ({failed} failed)" if failed else ""), flush=True)
        last = (workers, speedup)
    return 0


if __name__ == "__main__":
    sys.exit(main())
