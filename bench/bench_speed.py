"""Everyday speed, two builds side by side: rankings from 1 to 6 shanten, a near hand after a
far one, a far ranking's peak memory, and a batch's dealt mix on every core.

    python3 bench/bench_speed.py [--baseline COMMIT] [--per-shanten N,N,N,N,N] [--six N] [--threads T]
                                 [--draws D] [--batch N] [--seed S] [--per-workers K] [--venvs DIR]
                                 [--rebuild]

From a checkout (no install needed). The baseline commit (default 7e3dd33) and the checkout,
uncommitted changes included, are installed into virtual environments of their own
(`bench/builds.py`, default under build/bench-speed) and answer in worker processes of those.
Hands are seeded uniform deals of 14 tiles (no melds, four players, nothing seen), kept by
shanten. Each build's worker keeps a long-lived `Analyst` (whose `rank_discards` gets the
notation string, and the new build's its default threads) and a `DiscardRanker` of its own (whose
`rank` gets the 34 counts as a list); `rank` is timed on a second hand of the same shanten, so
that each timed hand is new to the worker, its CPU caches included, the two hands swapping
roles every other time; the builds take turns hand by hand, the hands of every shanten in
a seeded shuffle, and a fresh pair of workers takes over every K hands (default 20), since one
process of a build can run a third slower than the next. Printed:

- per shanten 1 to 6 (default 200, 100, 40, 12 and 4 hands, and `--six` 2), the median
  microseconds of `rank_discards` and of `rank` in each build, old/new of each, and the new
  build's rank_discards/rank;
- a near hand after a far one: ten times a 6-shanten ranking (untimed) then a new 1-shanten
  ranking, against ten 1-shanten rankings after 1-shanten ones, medians per build;
- 6-shanten rankings, each in a fresh worker, in the old build, the new on one thread and the
  new on `--threads` (default 8): median seconds, and the peak resident memory each adds
  (`VmHWM` reset through /proc/self/clear_refs before it), median and largest;
- `analyse_many` over N dealt drawn hands of every shanten (default 2,000) on every core: the
  wall seconds of each build, and the seconds by which the last hand was done;
- whether every ranking is the same in both builds to the last bit (kind, order, `float.hex`
  of every chance, after_draw); exit status 1 if one is not.

Only prints figures; nothing asserts on time. Takes a few minutes after the builds.
"""

import argparse
import os
import platform
import random
import statistics
import subprocess
import sys
import time

from builds import Builds, serve
from deals import dealt_hand, notation
from machine import cpu_model, status_kib


def form(discards):
    """Every field that matters of every discard, the chances as float.hex."""
    return [[d.kind, list(d.outlook.after_draw), [x.hex() for x in d.outlook.ready],
             [x.hex() for x in d.outlook.win]] for d in discards]


# ---------------------------------------------------------------------------------------------
# The worker.

def worker_start():
    import morvel_analysis
    import morvel_native
    from morvel_analysis._outlook import DiscardRanker
    from morvel_analysis.batch import analyse_many

    payload = morvel_analysis.load_payload()
    kernel = morvel_native.ShantenKernel(payload)
    analyst = morvel_analysis.Analyst(payload)
    ranker = DiscardRanker(payload)
    nothing = [0] * 34
    clock = time.perf_counter_ns

    def timed(call):
        start = clock()
        result = call()
        return (clock() - start) / 1e3, result

    def answer(request):
        op = request["op"]
        if op == "hello":
            return {"native": morvel_native.__file__, "tables": morvel_analysis.__file__,
                    "python": platform.python_version()}
        if op == "deal":
            rng = random.Random(request["seed"])
            wanted = {int(s): n for s, n in request["wanted"].items()}
            hands = {s: [] for s in wanted}
            mix = []
            while any(len(hands[s]) < n for s, n in wanted.items()) or len(mix) < request["mix"]:
                counts = dealt_hand(rng, 14)
                s = kernel.shanten_counts(counts, 0)
                if len(mix) < request["mix"]:
                    mix.append(counts)
                if s in hands and len(hands[s]) < wanted[s]:
                    hands[s].append(counts)
            return {"hands": {str(s): h for s, h in hands.items()}, "mix": mix}
        if op == "rank":
            counts, twin, draws = request["counts"], request["twin"], request["draws"]
            text = notation(counts)
            api_us, discards = timed(lambda: analyst.rank_discards(text, draws=draws))
            # Not the hand just ranked: its second ranking would find the caches warm.
            rank_us, _ = timed(lambda: ranker.rank(twin, 0, draws, nothing))
            return {"api": api_us, "rank": rank_us, "form": form(discards)}
        if op == "near":
            draws = request["draws"]
            after_far, after_near = [], []
            nears = iter(request["near"])
            for far in request["far"]:
                analyst.rank_discards(notation(far), draws=draws)
                after_far.append(timed(lambda: analyst.rank_discards(notation(next(nears)), draws=draws))[0])
                analyst.rank_discards(notation(next(nears)), draws=draws)
                after_near.append(timed(lambda: analyst.rank_discards(notation(next(nears)), draws=draws))[0])
            return {"after_far": after_far, "after_near": after_near}
        if op == "peak":
            before = status_kib("VmRSS")
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")
            # A build before rank_discards took threads ranks on one.
            threads = {} if request["threads"] is None else {"threads": request["threads"]}
            seconds, discards = timed(lambda: analyst.rank_discards(notation(request["counts"]),
                                                                    draws=request["draws"], **threads))
            return {"added_kib": status_kib("VmHWM") - before, "s": seconds / 1e6, "form": form(discards)}
        if op == "batch":
            texts = [notation(c) for c in request["hands"]]
            start = time.perf_counter()
            done = 0
            for _ in analyse_many(texts, draws=request["draws"], ordered=False, progress=False):
                done += 1
            return {"s": time.perf_counter() - start, "hands": done}
        return {"error": f"unknown request {op!r}"}

    return answer


# ---------------------------------------------------------------------------------------------
# The driver.

def counts_list(text):
    values = [int(x) for x in text.split(",")]
    if len(values) != 5 or min(values) < 1:
        raise argparse.ArgumentTypeError("five positive counts, for 1 to 5 shanten")
    return values


def main():
    if "--worker" in sys.argv:
        serve(worker_start)
        return 0
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--baseline", default="7e3dd33")
    p.add_argument("--per-shanten", type=counts_list, default=[200, 100, 40, 12, 4])
    p.add_argument("--six", type=int, default=2)
    p.add_argument("--threads", type=int, default=8, help="the new build's threads for a 6-shanten ranking")
    p.add_argument("--draws", type=int, default=12)
    p.add_argument("--batch", type=int, default=2000)
    p.add_argument("--seed", type=int, default=20261220)
    p.add_argument("--per-workers", type=int, default=20, help="hands per pair of worker processes")
    p.add_argument("--venvs", type=os.path.abspath)
    p.add_argument("--rebuild", action="store_true")
    args = p.parse_args()
    began = time.perf_counter()
    builds = Builds(p, __file__, "bench-speed", args.baseline, args.venvs, args.rebuild)
    names = ("old", "new")
    for python in builds.pythons.values():
        # The batch module imports tqdm, which a venv installed without dependencies lacks.
        if subprocess.run([str(python), "-c", "import tqdm"], capture_output=True).returncode != 0:
            subprocess.run([str(python), "-m", "pip", "install", "-q", "--disable-pip-version-check", "tqdm"],
                           check=True)
    workers = {name: builds.worker(name) for name in names}
    for w in workers.values():
        w.hello()
    # Twice the hands asked for at 1-5 shanten: the second half are the twins `rank` is timed on.
    wanted = {str(s): 2 * n for s, n in zip(range(1, 6), args.per_shanten)}
    wanted["6"] = args.six
    # Ten more 6- and 1-shanten hands for the near-after-far rounds.
    wanted["6"] += 10
    wanted["1"] += 30
    dealt = workers["new"].call("deal", seed=args.seed, wanted=wanted, mix=args.batch)
    hands = {int(s): h for s, h in dealt["hands"].items()}
    far_rounds, near_rounds = hands[6][-10:], hands[1][-30:]
    hands[6], hands[1] = hands[6][:-10], hands[1][:-30]
    twins = {}
    for s, n in zip(range(1, 6), args.per_shanten):
        hands[s], twins[s] = hands[s][:n], hands[s][n:]

    print(f"cpu:      {cpu_model()}  ({os.cpu_count()} cores, load {os.getloadavg()[0]:.2f})")
    print(f"python:   {platform.python_version()}")
    for line in builds.describe():
        print(line)
    print(f"hands:    seeded uniform deals of 14 tiles, no melds, 4 players, nothing seen; max_draws {args.draws}")
    print()

    differ = []
    times = {(name, way): {} for name in names for way in ("api", "rank")}
    # One process of a build can run a third slower than the next on a shared machine, so a
    # fresh pair of workers takes over every --per-workers hands, the shanten taking turns.
    queue = [(s, counts, twin) for s in range(1, 6) for counts, twin in zip(hands[s], twins[s])]
    queue.sort(key=lambda item: random.Random(item[1].__repr__()).random())
    pair = None
    for i, (s, counts, twin) in enumerate(queue):
        if i % args.per_workers == 0:
            if pair:
                for w in pair.values():
                    w.close()
            pair = {name: builds.worker(name) for name in names}
            for w in pair.values():
                w.hello()
        forms = {}
        for name in (names if i % 2 == 0 else names[::-1]):
            # Each hand of a pair goes to rank_discards as often as to rank, in both builds alike.
            first, second = (counts, twin) if i % 2 == 0 else (twin, counts)
            reply = pair[name].call("rank", counts=first, twin=second, draws=args.draws)
            times[name, "api"].setdefault(s, []).append(reply["api"])
            times[name, "rank"].setdefault(s, []).append(reply["rank"])
            forms[name] = reply["form"]
        if forms["old"] != forms["new"]:
            differ.append(notation(first))
        if i % 50 == 49:
            print(f"[{i + 1}/{len(queue)} ranked]", file=sys.stderr)
    for w in pair.values():
        w.close()
    # The old build on one thread, the new on one and on --threads.
    runs = (("old", None), ("new", 1), ("new", args.threads))
    peaks = {run: [] for run in runs}
    for i, counts in enumerate(hands[6]):
        forms = {}
        for run in (runs if i % 2 == 0 else runs[::-1]):
            # A fresh worker per far hand: its peak is this ranking's alone.
            fresh = builds.worker(run[0])
            fresh.hello()
            reply = fresh.call("peak", counts=counts, draws=args.draws, threads=run[1])
            fresh.close()
            peaks[run].append(reply)
            forms[run] = reply["form"]
        if len({repr(f) for f in forms.values()}) != 1:
            differ.append(notation(counts))
        print("[6 shanten ranked]", file=sys.stderr)

    print("shanten hands  api old  api new old/new   rank old  rank new old/new  new api/rank")
    for s in range(1, 6):
        if not hands[s]:
            continue
        m = {key: statistics.median(t[s]) for key, t in times.items()}
        print(f"{s:7d} {len(hands[s]):5d} {m['old', 'api']:8.1f} {m['new', 'api']:8.1f} "
              f"{m['old', 'api'] / m['new', 'api']:7.2f} {m['old', 'rank']:10.1f} {m['new', 'rank']:9.1f} "
              f"{m['old', 'rank'] / m['new', 'rank']:7.2f} {m['new', 'api'] / m['new', 'rank']:13.2f}")
    print("us: medians over the hands, each new to both objects; old/new above 1: the checkout is faster")
    if hands[6]:
        print()
        print(f"6 shanten, {len(hands[6])} hands, each ranking in a fresh worker (rank_discards):")
        seconds = {run: statistics.median(r["s"] for r in peaks[run]) for run in runs}
        for run in runs:
            added = [r["added_kib"] / 1024 for r in peaks[run]]
            label = f"{run[0]}, {run[1] or 1} thread{'s' if (run[1] or 1) > 1 else ''}"
            print(f"  {label:<16} median {seconds[run]:6.2f} s (old/this {seconds[runs[0]] / seconds[run]:5.2f}); "
                  f"peak memory added: median {statistics.median(added):4.0f} MiB, largest {max(added):4.0f} MiB")
        print(f"  new on one thread / new on {args.threads}: {seconds[runs[1]] / seconds[runs[2]]:.2f}")

    print()
    print("a near hand after a far one (rank_discards, median of 10, us):")
    for name in names:
        reply = workers[name].call("near", far=far_rounds, near=near_rounds, draws=args.draws)
        after_far, after_near = statistics.median(reply["after_far"]), statistics.median(reply["after_near"])
        print(f"  {name}: after a 6-shanten ranking {after_far:8.1f}, after a 1-shanten one {after_near:8.1f}, "
              f"ratio {after_far / after_near:.2f}")

    if args.batch:
        print()
        print(f"analyse_many, {args.batch} dealt drawn hands of every shanten, every core:")
        results = {}
        for name in names:
            results[name] = workers[name].call("batch", hands=dealt["mix"], draws=args.draws)
            print(f"  {name}: {results[name]['s']:.2f} s ({results[name]['hands']} hands)")
        print(f"  old/new {results['old']['s'] / results['new']['s']:.2f}")

    for w in workers.values():
        w.close()
    print()
    if differ:
        print(f"{len(differ)} rankings differ between the builds:")
        for text in differ[:20]:
            print(f"  {text}")
    else:
        print("every ranking is bit-identical in both builds")
    print(f"total time: {time.perf_counter() - began:.1f} s (builds {builds.build_s:.1f} s)")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
