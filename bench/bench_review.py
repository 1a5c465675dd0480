"""Game review: how long one half-game takes to review, and how often the review disagrees with
the simple rule that played it.

    python3 bench/bench_review.py [--games N] [--seed S] [--draws D]

With the package installed (or on PYTHONPATH). Plays N seeded east-south games (default 3) with
the test tree's generator (tests/generator/games.py: simple rules, no strength), writes each as
an XML log, and reviews seat 0 of each by win chance and by the points to expect, on one thread
and on every core it may use (a fresh pool of threads each time). Prints
per game its decisions and the seconds of each review, then the medians, and the share of the
decisions where the reviewer's best discard is not the one the generator's rule made (a sanity
figure: the rule mostly keeps the shanten, at random among the discards that do). Only figures
are printed; nothing asserts on time.
"""

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from machine import cpu_model  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--games", type=int, default=3)
    p.add_argument("--seed", type=int, default=27)
    p.add_argument("--draws", type=int, default=17)
    args = p.parse_args()

    from generator import games
    from morvel_analysis.logs import decisions, parse_log
    from morvel_analysis.logs.review import review

    # The cores this process may run on: a taskset or a container may give fewer than the machine's.
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    print(f"{cpu_model()}, {cores} cores; seat 0 of {args.games} east-south games, up to {args.draws} draws")
    times = {key: [] for key in (("win", 1), ("win", cores), ("points", 1), ("points", cores))}
    differ = counted = 0
    for g in range(args.games):
        game = parse_log(games.play(args.seed + g, south=True, rounds=8).xml)
        n = sum(1 for d in decisions(game, 0) if not d.riichi)
        row = []
        for by in ("win", "points"):
            for workers in (1, cores):
                t = time.perf_counter()
                reviewed = review(game, 0, by=by, draws=args.draws, workers=workers)
                took = time.perf_counter() - t
                times[by, workers].append(took)
                row.append(f"{by} x{workers}: {took:6.2f} s")
            counted += sum(1 for t in reviewed.turns if t.skipped is None)
            differ += sum(1 for t in reviewed.turns if t.skipped is None and not t.matched)
        print(f"  game {g + 1}: {len(game.rounds)} rounds, {n} decisions; " + ", ".join(row))
    print("medians: " + ", ".join(f"{by} on {w} thread{'s' if w > 1 else ''} {statistics.median(v):.2f} s"
                                 for (by, w), v in times.items()))
    print(f"the reviewer's best is not the generator's discard in {differ} of {counted} decisions "
          f"({100 * differ / max(1, counted):.0f} %), by win and by points together")


if __name__ == "__main__":
    main()
