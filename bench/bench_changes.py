"""Hand changes: what tegawari and shanten-down cost and what they change.

    python3 bench/bench_changes.py [--per-shanten N] [--draws D] [--memory-hands N] [--seed S]

With the package installed (or on PYTHONPATH). Deals seeded 14-tile hands (no melds, four
players) until it has N (default 30) of each shanten 1 to 3, each with a seeded dora indicator
of a kind it holds fewer than four of (listed visible) and seat south, and ranks every one on long-lived
objects (one `Analyst` per model, so that each hand is new to all of them) to D draws (default
17) in three models: the straight road (no option), tegawari, and tegawari with shanten-down;
each by win chance and, with a `Scoring`, by the points to expect. The models take turns to go
first, hand by hand.

Prints per shanten and model the median and largest milliseconds of the win ranking and of the
points ranking, and the ratio to the straight road; then, for each option, how the best
discard's chance of having won within D draws moves (mean before and after, mean and largest
rise), in how many hands the best discard by win chance and by expected points is another
than the straight road's and better under the option (a tie broken another way is no change),
and in how many the order of the discards changes. Last, in a child
process per hand, the peak resident memory of one ranking with tegawari (and with both) on
`--memory-hands` hands (default 5) of 3 and of 4 shanten, less the process's peak before it
(`VmHWM`, reset through /proc/self/clear_refs), with the time each took. Only figures are
printed; nothing asserts on time.
"""

import argparse
import json
import platform
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

from deals import dealt_hand
from machine import cpu_model

MODELS = {
    "straight": {},
    "tegawari": {"tegawari": True},
    "both": {"tegawari": True, "shanten_down": True},
}
SEAT = "2z"


def dealt(per_shanten, shantens, seed):
    import morvel_analysis as ma

    rng, analyst = random.Random(seed), ma.Analyst()
    hands = {s: [] for s in shantens}
    while any(len(v) < per_shanten for v in hands.values()):
        counts = dealt_hand(rng, 14)
        dora = rng.randrange(34)
        if counts[dora] == 4:
            continue
        s = analyst.shanten(counts)
        if s in hands and len(hands[s]) < per_shanten:
            hands[s].append((ma.format_hand(counts), ma.tile_name(dora)))
    return hands


def _changed(option, straight, field):
    """Whether the option's best discard beats the straight road's best, both valued under the
    option: a tie broken another way is no change."""
    values = {row[0]: row[field] for row in option}
    return values[option[0][0]] > values.get(straight[0][0], float("-inf")) + 1e-12


def peak_child(hand, shanten_down, draws):
    """In this process: one ranking's peak resident memory beyond the peak before it."""
    import morvel_analysis as ma

    analyst = ma.Analyst()
    analyst.rank_discards("123m456p789s1122z3m", draws=draws, tegawari=True)  # tables and code paged in

    def hwm():
        for line in Path("/proc/self/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
        return 0

    Path("/proc/self/clear_refs").write_text("5")
    before = hwm()
    t = time.perf_counter()
    try:
        analyst.rank_discards(hand, draws=draws, tegawari=True, shanten_down=shanten_down)
        error = None
    except ValueError as e:
        error = str(e)
    took = time.perf_counter() - t
    print(json.dumps({"peak": hwm() - before, "seconds": took, "error": error}))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--per-shanten", type=int, default=30)
    p.add_argument("--draws", type=int, default=17)
    p.add_argument("--memory-hands", type=int, default=5)
    p.add_argument("--seed", type=int, default=26)
    p.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child:
        return peak_child(args.child[0], args.child[1] == "both", args.draws)

    import morvel_analysis as ma

    print(f"{platform.python_implementation()} {platform.python_version()}, {cpu_model()}, "
          f"{args.per_shanten} hands per shanten, {args.draws} draws")
    hands = dealt(args.per_shanten, (1, 2, 3), args.seed)
    analysts = {name: ma.Analyst() for name in MODELS}
    clock = time.perf_counter
    times = {}    # (shanten, model, by) -> [seconds]
    ranked = {}   # (shanten, index, model, by) -> [(tile, win, expected)]
    for s, group in hands.items():
        for i, (hand, dora) in enumerate(group):
            scoring = ma.Scoring(seat_wind=SEAT, dora=dora)
            names = list(MODELS)
            names = names[i % 3:] + names[:i % 3]
            for name in names:
                options = MODELS[name]
                for by in ("win", "points"):
                    extra = dict(scoring=scoring, order="points") if by == "points" else {}
                    t = clock()
                    got = analysts[name].rank_discards(hand, draws=args.draws, visible=dora, **options, **extra)
                    times.setdefault((s, name, by), []).append(clock() - t)
                    ranked[s, i, name, by] = [(d.tile, d.outlook.win[-1],
                                               d.outlook.expected_points[-1] if by == "points" else None)
                                              for d in got]
            print(f"  {s} shanten: {i + 1}/{len(group)}", end="\r", file=sys.stderr, flush=True)
    print(file=sys.stderr)

    print("\nranking time, ms (median / largest), and the ratio of medians to the straight road")
    print(f"{'shanten':>7} {'model':>9} {'by win':>17} {'ratio':>7} {'by points':>17} {'ratio':>7}")
    for s in hands:
        for name in MODELS:
            row = []
            for by in ("win", "points"):
                ts = times[s, name, by]
                base = statistics.median(times[s, "straight", by])
                row.append(f"{1e3 * statistics.median(ts):8.2f} / {1e3 * max(ts):6.1f} "
                           f"{statistics.median(ts) / base:7.1f}")
            print(f"{s:>7} {name:>9} {row[0]} {row[1]}")

    print("\nwhat each option changes (the best discard by win chance; by points for 'points best')")
    print(f"{'shanten':>7} {'model':>9} {'win before':>10} {'after':>7} {'mean rise':>9} {'largest':>8} "
          f"{'best':>6} {'points best':>11} {'order':>6}")
    for s, group in hands.items():
        n = len(group)
        for name in ("tegawari", "both"):
            before = [ranked[s, i, "straight", "win"][0][1] for i in range(n)]
            after = [ranked[s, i, name, "win"][0][1] for i in range(n)]
            rises = [a - b for a, b in zip(after, before)]
            best = sum(_changed(ranked[s, i, name, "win"], ranked[s, i, "straight", "win"], 1) for i in range(n))
            points_best = sum(_changed(ranked[s, i, name, "points"], ranked[s, i, "straight", "points"], 2)
                              for i in range(n))
            order = sum([t for t, _, _ in ranked[s, i, name, "win"]] !=
                        [t for t, _, _ in ranked[s, i, "straight", "win"]] for i in range(n))
            print(f"{s:>7} {name:>9} {statistics.mean(before):10.3f} {statistics.mean(after):7.3f} "
                  f"{statistics.mean(rises):9.3f} {max(rises):8.3f} {best:>3}/{n:<2} {points_best:>8}/{n:<2} "
                  f"{order:>3}/{n:<2}")

    print("\npeak memory of one ranking beyond the process's peak before it, MiB (and seconds)")
    far = dealt(args.memory_hands, (3, 4), args.seed + 1)
    for s, group in far.items():
        for name in ("tegawari", "both"):
            peaks, seconds, errors = [], [], []
            for hand, _ in group:
                out = subprocess.run([sys.executable, __file__, "--child", hand, name, "--draws", str(args.draws)],
                                     capture_output=True, text=True, check=True)
                reply = json.loads(out.stdout.strip().splitlines()[-1])
                peaks.append(reply["peak"] / 2**20)
                seconds.append(reply["seconds"])
                if reply["error"]:
                    errors.append(reply["error"])
            print(f"{s} shanten, {name:>8}: median {statistics.median(peaks):7.1f}, largest {max(peaks):7.1f} MiB; "
                  f"median {statistics.median(seconds):6.2f} s, largest {max(seconds):6.2f} s"
                  + (f"; refused {len(errors)}: {errors[0]}" if errors else ""))


if __name__ == "__main__":
    main()
