"""Hands per second of `analyse_many` with its default executor on 1, 2, 4, 8 and all cores.

    python3 bench/bench_batch.py [--hands N] [--workers-list 1,2,4,8,all] [--draws D] [--seed S]
                                 [--drawn] [--shantens LO-HI] [--tail]
                                 [--baseline COMMIT [--venvs DIR] [--rebuild]]

With the package installed (run it with another build's Python to compare builds: it uses only
what every build has). Deals N (default 10,000) seeded 13-tile resting hands, or with
`--drawn` 14-tile hands, of any shanten or only LO to HI (no melds, four players, nothing
visible), and analyses them all to D (default 12) draws with the default executor of each
size (`workers=`), started afresh per size, every worker's first `Analyst` included. Prints
hands per second, the ratio to one worker (to the smallest size when 1 is not listed), that
ratio per core, and the speed-up each added core brought over the size before. With `--tail`
(a build whose `analyse_many` takes `ordered`) it also prints, per size, the seconds by which
half, 90 %, 99 % and all of the hands were finished, taking them as they finish: how far the
slowest hands hold the run up. Only prints figures; nothing asserts on time.

With `--baseline COMMIT`, run from a checkout, it installs the baseline commit and the checkout
(uncommitted changes included) into virtual environments of their own under DIR (default
build/bench-batch; reused while unchanged, as bench/builds.py does) and runs itself in each of
them for each size, the two taking turns to go first, then prints both builds' hands/s side by
side with new/old.
"""

import argparse
import os
import random
import subprocess
import sys
import time
from pathlib import Path

from machine import cpu_model


def deal(seed, n, tiles, shantens):
    import morvel_native
    from morvel_analysis import format_hand, load_payload
    from morvel_analysis.batch import Request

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
    p.add_argument("--tail", action="store_true", help="also the seconds by which 50/90/99/100 %% were done")
    p.add_argument("--baseline", default=None, metavar="COMMIT", help="compare with this commit's build")
    p.add_argument("--venvs", type=Path, default=None, help="folder for the two builds' environments")
    p.add_argument("--rebuild", action="store_true", help="reinstall both builds")
    p.add_argument("--rate-only", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.baseline is not None:
        return compare(p, args)
    import morvel_native
    from morvel_analysis.batch import analyse_many

    tiles = 14 if args.drawn else 13
    hands = deal(args.seed, args.hands, tiles, args.shantens)
    if args.rate_only:
        start = time.perf_counter()
        for _ in analyse_many(hands, workers=args.workers_list[0], draws=args.draws, chunk_size=args.chunk_size,
                              progress=False):
            pass
        print(args.hands / (time.perf_counter() - start))
        return 0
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
        options = dict(ordered=False) if args.tail else {}
        failed, times = 0, []
        for r in analyse_many(hands, workers=workers, draws=args.draws, chunk_size=args.chunk_size,
                              progress=False, **options):
            failed += not r.ok
            times.append(time.perf_counter() - start)
        seconds = time.perf_counter() - start
        rate = args.hands / seconds
        if base is None:
            base = rate
        speedup = rate / base
        added = "" if last is None else f"{(speedup - last[1]) / (workers - last[0]):.2f}"
        tail = ""
        if args.tail:
            tail = "  done by " + " / ".join(f"{times[max(0, int(len(times) * q) - 1)]:.1f}"
                                             for q in (0.5, 0.9, 0.99, 1.0)) + " s (50/90/99/100 %)"
        print(f"{workers:>7} {seconds:>9.1f} {rate:>9.1f} {speedup:>7.2f} {speedup / workers:>9.2f} {added:>15}"
              + (f"  ({failed} failed)" if failed else "") + tail, flush=True)
        last = (workers, speedup)
    return 0


def compare(parser, args):
    from builds import Builds

    builds = Builds(parser, __file__, "bench-batch", args.baseline, args.venvs, args.rebuild)
    for python in builds.pythons.values():
        # The batch module of older builds imports tqdm, which their bare venv lacks.
        if subprocess.run([str(python), "-c", "import tqdm"], capture_output=True).returncode != 0:
            subprocess.run([str(python), "-m", "pip", "install", "-q", "--disable-pip-version-check", "tqdm"],
                           check=True)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    common = ["--hands", str(args.hands), "--draws", str(args.draws), "--seed", str(args.seed),
              "--chunk-size", str(args.chunk_size)] + (["--drawn"] if args.drawn else [])
    if args.shantens is not None:
        common += ["--shantens", f"{args.shantens[0]}-{args.shantens[1]}"]
    print(f"cpu:    {cpu_model()}, {os.cpu_count()} logical cores, load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    for line in builds.describe():
        print(line)
    kind = "14-tile drawn" if args.drawn else "13-tile resting"
    only = "" if args.shantens is None else f" of shanten {args.shantens[0]} to {args.shantens[1]}"
    print(f"hands:  {args.hands} seeded {kind} hands{only}, {args.draws} draws, default executor of each size")
    print(f"{'workers':>7} {'old h/s':>9} {'new h/s':>9} {'new/old':>8} {'new x one':>10} {'per core':>9}")
    first = None
    for turn, workers in enumerate(args.workers_list):
        rates = {}
        for name in (("old", "new") if turn % 2 == 0 else ("new", "old")):
            done = subprocess.run([str(builds.pythons[name]), str(Path(__file__).resolve()), "--rate-only",
                                   "--workers-list", str(workers), *common],
                                  capture_output=True, text=True, env=env, check=True)
            rates[name] = float(done.stdout.split()[-1])
        if first is None:
            first = rates["new"]
        scale = rates["new"] / first
        print(f"{workers:>7} {rates['old']:>9.1f} {rates['new']:>9.1f} {rates['new'] / rates['old']:>8.2f} "
              f"{scale:>10.2f} {scale / workers:>9.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
