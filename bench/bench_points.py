"""Expected points, two builds side by side: the ranking by points against the ranking by win
chance, the batch with a scoring, and the scorer's own cost.

    python3 bench/bench_points.py [--per-shanten N,N,N,N] [--draws D] [--batch N] [--seed S]
                                  [--baseline COMMIT] [--venvs DIR] [--rebuild]

Deals seeded 14-tile hands from a shuffled wall (no melds, four players) until it has N of each
shanten 1 to 4 (default 200, 200, 60, 20), each with a dora indicator (the next tile of the wall,
listed among the visible tiles, as both builds take it) and a seat (south). Two builds answer: the
baseline commit and the checkout this script is run from (uncommitted changes included), each
installed into a virtual environment of its own (bench/builds.py) and run in worker processes of
its Python. Each worker keeps two long-lived `Analyst`s, one ranking by win chance and one by
points, so that every hand is new to both; a hand's `Scoring` is made before its calls, untimed,
and reading it is part of the timed points call. The builds and the two kinds of ranking take
turns to go first, and a fresh set of workers takes over every 100 hands.

Prints, per shanten, the median microseconds of the win ranking and of the points ranking in
each build, the points/win ratio of each build, and old/new of the points ranking (above 1: the
checkout is faster); then `analyse_many(..., scoring=...)` over N dealt hands of 1 to 3 shanten
(default 2,000) on all cores, hands per second in each build; then `morvel_analysis.score` per
call on seeded winning hands against the native call it makes (the checkout only); then, on the
dealt hands of 1 to 3 shanten, how often the best discard by the points to expect (the
checkout's value) is another than by the old value, win chance x mean points, with the hand
where that changes the points to expect most. Only figures are printed; nothing asserts on time.
"""

import argparse
import platform
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

from builds import Builds, serve
from machine import cpu_model

SCRIPT = Path(__file__).resolve()
BASELINE = "5a5b603"
SHANTENS = (1, 2, 3, 4)
SEAT = "2z"


# ---------------------------------------------------------------------------------------------
# The worker: runs inside one build's virtual environment.

def worker_start():
    import os

    import morvel_analysis as ma
    import morvel_native

    clock = time.perf_counter_ns
    by_win, by_points = ma.Analyst(), ma.Analyst()

    def rank(request):
        replies = []
        for hand, dora in request["hands"]:
            scoring = ma.Scoring(seat_wind=SEAT, dora=dora)
            if request["kind"] == "win":
                start = clock()
                ranked = by_win.rank_discards(hand, draws=request["draws"], visible=dora)
            else:
                start = clock()
                ranked = by_points.rank_discards(hand, draws=request["draws"], visible=dora, scoring=scoring,
                                                 order="points")
            spent = (clock() - start) / 1e3
            replies.append({"us": spent, "best": ranked[0].tile if ranked else None})
        return {"replies": replies}

    def batch(request):
        from morvel_analysis.batch import Request, analyse_many

        scoring = ma.Scoring(seat_wind=SEAT, dora=request["dora"])
        hands = [Request(h, visible=request["dora"]) for h in request["hands"]]
        start = time.perf_counter()
        done = sum(r.ok for r in analyse_many(hands, draws=request["draws"], scoring=scoring, progress=False,
                                              workers=os.cpu_count()))
        return {"seconds": time.perf_counter() - start, "ok": done}

    def answer(request):
        op = request["op"]
        if op == "hello":
            return {"native": morvel_native.__file__, "tables": ma.__file__, "python": platform.python_version()}
        if op == "rank":
            return rank(request)
        if op == "batch":
            return batch(request)
        if op == "score":
            return score_costs(ma, request["hands"])
        if op == "changes":
            return changes(ma, request["hands"], request["draws"])
        return {"error": f"unknown request {op!r}"}

    return answer


def score_costs(ma, count):
    """Median microseconds of `score` and of the native call it makes, on seeded winning hands."""
    from morvel_analysis._outlook import score_hand

    rng = random.Random(11)
    args = []
    while len(args) < count:
        counts = [0] * 34
        concealed = []
        for _ in range(4):
            if rng.random() < 0.6:
                k = rng.choice([k for k in range(27) if k % 9 <= 6])
                kinds = [k, k + 1, k + 2]
            else:
                kinds = [rng.randrange(34)] * 3
            concealed += kinds
        pair = rng.randrange(34)
        concealed += [pair, pair]
        for k in concealed:
            counts[k] += 1
        if max(counts) > 4:
            continue
        win = rng.choice(concealed)
        args.append((ma.format_hand(counts), ma.tile_name(win), rng.random() < 0.5))
    rules = ma.ScoringRules()

    def timed(call):
        spent = []
        for hand, win, tsumo in args:
            best = None
            for _ in range(3):
                start = time.perf_counter_ns()
                try:
                    call(hand, win, tsumo)
                except ValueError:
                    pass
                t = time.perf_counter_ns() - start
                best = t if best is None else min(best, t)
            spent.append(best / 1e3)
        return statistics.median(spent)

    api = timed(lambda h, w, t: ma.score(h, w, tsumo=t, riichi=True, seat_wind=SEAT, dora="4m"))
    native = timed(lambda h, w, t: score_hand(h, w, (), (), t, True, False, False, False, False, False, False,
                                              SEAT, "1z", "4m", "", 0, 0, rules))
    return {"api": api, "native": native}


def changes(ma, hands, draws):
    """How often the best discard by the points to expect is another than by win x mean points."""
    analyst = ma.Analyst()
    out = {"hands": 0, "changed": 0, "example": None}
    gain = 0.0
    for hand, dora in hands:
        ranked = analyst.rank_discards(hand, draws=draws, visible=dora, scoring=ma.Scoring(seat_wind=SEAT, dora=dora),
                                       order="points")
        if not ranked:
            continue
        out["hands"] += 1
        old = max(ranked, key=lambda d: d.outlook.win[-1] * d.outlook.points[-1])
        new = ranked[0]
        if old.tile != new.tile:
            out["changed"] += 1
            more = new.outlook.expected_points[-1] - old.outlook.expected_points[-1]
            if more >= gain:
                gain = more
                out["example"] = {
                    "hand": hand, "dora": dora, "old": old.tile, "new": new.tile,
                    "old_claimed": old.outlook.win[-1] * old.outlook.points[-1],
                    "old_true": old.outlook.expected_points[-1], "new_true": new.outlook.expected_points[-1]}
    return out


# ---------------------------------------------------------------------------------------------
# The driver.

def deal(per_shanten, seed):
    """Seeded (hand, dora indicator) pairs by shanten, the indicator the wall's next tile."""
    import morvel_analysis as ma

    analyst = ma.Analyst()
    rng = random.Random(seed)
    hands = {s: [] for s in SHANTENS}
    while any(len(hands[s]) < n for s, n in zip(SHANTENS, per_shanten)):
        wall = [k for k in range(34) for _ in range(4)]
        rng.shuffle(wall)
        counts = [0] * 34
        for k in wall[:14]:
            counts[k] += 1
        s = analyst.shanten(counts)
        if s in hands and len(hands[s]) < per_shanten[SHANTENS.index(s)]:
            hands[s].append((ma.format_hand(counts), ma.tile_name(wall[14])))
    return hands


def counts_list(text):
    values = [int(v) for v in text.split(",")]
    if len(values) != len(SHANTENS) or min(values) < 1:
        raise argparse.ArgumentTypeError(f"{text}: four positive counts, for shanten 1 to 4")
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--per-shanten", type=counts_list, default=[200, 200, 60, 20])
    parser.add_argument("--draws", type=int, default=12)
    parser.add_argument("--batch", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=0x706F696E)
    parser.add_argument("--baseline", default=BASELINE, help=f"commit of the old build (default {BASELINE})")
    parser.add_argument("--venvs", type=Path, default=None)
    parser.add_argument("--rebuild", action="store_true")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        return serve(worker_start)

    began = time.perf_counter()
    builds = Builds(parser, SCRIPT, "bench-points", args.baseline, args.venvs, args.rebuild)
    for python in builds.pythons.values():
        # The batch module imports tqdm, which a bare venv lacks.
        if subprocess.run([str(python), "-c", "import tqdm"], capture_output=True).returncode != 0:
            subprocess.run([str(python), "-m", "pip", "install", "-q", "--disable-pip-version-check", "tqdm"],
                           check=True)
    hands = deal(args.per_shanten, args.seed)
    names = ("old", "new")

    def fresh():
        workers = {name: builds.worker(name) for name in names}
        for w in workers.values():
            w.hello(("native",))
        return workers

    times = {(name, kind, s): [] for name in names for kind in ("win", "points") for s in SHANTENS}
    for s in SHANTENS:
        workers = fresh()
        chunk = 10
        for turn, first in enumerate(range(0, len(hands[s]), chunk)):
            if first and first % 100 == 0:
                for w in workers.values():
                    w.close()
                workers = fresh()
            part = hands[s][first:first + chunk]
            order = [(name, kind) for name in names for kind in ("win", "points")]
            for name, kind in order[turn % 4:] + order[:turn % 4]:
                reply = workers[name].call("rank", hands=part, draws=args.draws, kind=kind)
                times[name, kind, s] += [r["us"] for r in reply["replies"]]
        for w in workers.values():
            w.close()
        print(f"[shanten {s} done]", file=sys.stderr)

    rng = random.Random(args.seed + 1)
    mix = [h for s in (1, 2, 3) for h, _ in hands[s]]
    batch_hands = [rng.choice(mix) for _ in range(args.batch)]
    batch = {}
    for name in names:
        w = builds.worker(name)
        batch[name] = w.call("batch", hands=batch_hands, dora="1z", draws=args.draws)
        w.close()
    w = builds.worker("new")
    scores = w.call("score", hands=2000)
    shifts = w.call("changes", hands=[h for s in (1, 2, 3) for h in hands[s]], draws=args.draws)
    w.close()

    print(f"cpu:      {cpu_model()}")
    old_line, new_line = builds.describe()
    print(old_line)
    print(new_line)
    print(f"hands:    seeded dealt 14-tile hands, seat {SEAT}, one dora indicator (visible), {args.draws} draws;"
          " long-lived objects, each hand new")
    print()
    print(f"{'shanten':>7} {'hands':>5}  {'win old':>8} {'pts old':>8} {'pts/win':>7}  {'win new':>8} {'pts new':>8}"
          f" {'pts/win':>7}  {'pts old/new':>11}")
    for s in SHANTENS:
        med = {key[:2]: statistics.median(v) for key, v in times.items() if key[2] == s}
        print(f"{s:>7} {len(hands[s]):>5}  {med['old', 'win']:>8.1f} {med['old', 'points']:>8.1f}"
              f" {med['old', 'points'] / med['old', 'win']:>7.2f}  {med['new', 'win']:>8.1f}"
              f" {med['new', 'points']:>8.1f} {med['new', 'points'] / med['new', 'win']:>7.2f}"
              f"  {med['old', 'points'] / med['new', 'points']:>11.2f}")
    print("us: medians; pts/win: the points ranking over the win ranking of the same hands")
    print()
    rate = {name: len(batch_hands) / batch[name]["seconds"] for name in names}
    print(f"analyse_many(scoring=...), {len(batch_hands)} hands of 1 to 3 shanten on all cores: "
          f"old {rate['old']:.0f} hands/s, new {rate['new']:.0f} hands/s, new/old {rate['new'] / rate['old']:.2f}")
    print(f"score() per call: {scores['api']:.2f} us, its native call {scores['native']:.2f} us "
          f"(Python's share {(scores['api'] - scores['native']) / scores['api']:.0%})")
    print(f"best discard by points to expect, against by win x mean points: {shifts['changed']} of "
          f"{shifts['hands']} hands changed")
    if shifts["example"]:
        e = shifts["example"]
        print(f"  e.g. {e['hand']} (dora indicator {e['dora']}): win x mean put {e['old']} first "
              f"({e['old_claimed']:.1f} claimed, {e['old_true']:.1f} true); the points to expect put {e['new']} "
              f"first ({e['new_true']:.1f})")
    print(f"total time: {time.perf_counter() - began:.1f} s (builds {builds.build_s:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
