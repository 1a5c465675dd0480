"""Microseconds of everyday rankings, hands of 1 to 3 shanten as a game deals them, two builds side by side.

    python3 bench/bench_everyday.py [--hands N] [--draws D] [--seed S] [--chunk C] [--per-worker K]
                                    [--baseline COMMIT] [--venvs DIR] [--rebuild]

Deals seeded 14-tile hands from a shuffled wall (no melds, four players, nothing visible) and
keeps those of 1 to 3 shanten until it has N, so that each shanten comes in the share a uniform
deal gives it. Two builds answer, the baseline commit and the checkout this script is run from
(uncommitted changes included), each installed into a virtual environment of its own. Each
build runs two worker processes of that environment's Python, each with one long-lived object
built untimed: an Analyst, whose `rank_discards` gets the hand's notation string, and a
DiscardRanker, whose `rank` gets its counts; a call in a process of its own finds nothing of
the hand warm from the other. Every hand goes once to each of the four, C hands in a row per
request, each call timed alone after an untimed one on a hand outside the set that wakes the
worker; the order of the four turns from request to request, and a fresh set of workers takes
over every K hands. Prints per shanten and for the whole mix the median microseconds of each
call in each build, the old/new ratios, and the API's own cost (its time less the ranker's, per
hand); then checks that every result is the same in both builds to the last bit (every field of
every discard, `float.hex` of every chance), listing any difference and exiting 1 if there is
one. Only figures are printed; nothing asserts on time.
"""

import argparse
import collections
import platform
import random
import statistics
import sys
import time
from pathlib import Path

from builds import Builds, serve
from deals import dealt_hand, notation
from machine import cpu_model

SCRIPT = Path(__file__).resolve()
SEED = 0x65766572
BASELINE = "9be6b10"
SHANTENS = (1, 2, 3)
BUILDS = ("old", "new")
ROLES = ("api", "ranker")
# Ready, so never one of the hands dealt: the untimed call that wakes a worker.
WAKE = "123m456p789s1122z3m"


# ---------------------------------------------------------------------------------------------
# The worker: runs inside one build's virtual environment.

def api_form(discards):
    """Every field of every discard, the chances as float.hex: JSON keeps them bit for bit."""
    return [[d.kind, o.shanten, list(o.counts), list(o.visible), list(o.after_draw),
             [x.hex() for x in o.ready], [x.hex() for x in o.win], [[k, left] for k, left in o.improving]]
            for d, o in ((d, d.outlook) for d in discards)]


def worker_start(role):
    import morvel_analysis
    import morvel_native
    from morvel_analysis._outlook import DiscardRanker

    payload = morvel_analysis.load_payload()
    kernel = morvel_native.ShantenKernel(payload)
    wake_counts = morvel_analysis.parse_hand(WAKE)
    clock = time.perf_counter_ns
    if role == "api":
        analyst = morvel_analysis.Analyst(payload)

        def call(text, counts, draws):
            return analyst.rank_discards(text, draws=draws)

        form = api_form
    else:
        ranker = DiscardRanker(payload)
        nothing = [0] * 34

        def call(text, counts, draws):
            return ranker.rank(counts, 0, draws, nothing)

        def form(rows):
            return [[kind, [x.hex() for x in ready], [x.hex() for x in win]] for kind, ready, win in rows]

    def answer(request):
        op = request["op"]
        if op == "hello":
            return {"native": morvel_native.__file__, "analysis": morvel_analysis.__file__,
                    "python": platform.python_version()}
        if op == "deal":
            return deal(kernel, request["hands"], request["seed"])
        if op == "rank":
            draws = request["draws"]
            # A worker idle on its pipe wakes with cold caches; a hand outside the set warms it.
            call(WAKE, wake_counts, draws)
            replies = []
            for text, counts in request["hands"]:
                start = clock()
                result = call(text, counts, draws)
                replies.append({"us": (clock() - start) / 1e3, "result": form(result)})
            return {"replies": replies}
        return {"error": f"unknown request {op!r}"}

    return answer


def deal(kernel, wanted, seed):
    """`wanted` hands of 1 to 3 shanten from fresh shuffles, and how many of each shanten the
    shuffles dealt in all."""
    rng = random.Random(seed)
    hands, dealt = [], collections.Counter()
    while len(hands) < wanted:
        counts = dealt_hand(rng, 14)
        shanten = kernel.shanten_counts(counts, 0)
        dealt[shanten] += 1
        if shanten in SHANTENS:
            hands.append([shanten, counts])
    return {"hands": hands, "dealt": {str(s): n for s, n in sorted(dealt.items())}}


# ---------------------------------------------------------------------------------------------
# The driver.


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hands", type=positive, default=2000, help="hands of 1 to 3 shanten (default 2000)")
    parser.add_argument("--draws", type=int, default=12, help="max_draws (default 12, the API's)")
    parser.add_argument("--seed", type=int, default=SEED)
    parser.add_argument("--chunk", type=positive, default=25,
                        help="hands a worker ranks in a row, each timed (default 25)")
    parser.add_argument("--per-worker", type=positive, default=100,
                        help="hands a set of workers serves before a fresh set takes over (default 100)")
    parser.add_argument("--baseline", default=BASELINE, help=f"commit of the old build (default {BASELINE})")
    parser.add_argument("--venvs", type=Path, default=None,
                        help="folder for the two virtual environments (default build/bench-everyday"
                             " in the checkout)")
    parser.add_argument("--rebuild", action="store_true",
                        help="reinstall both builds even where the recorded commit matches")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--role", choices=ROLES, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        return serve(lambda: worker_start(args.role))
    if args.draws < 0:
        parser.error("--draws must not be negative")

    began = time.perf_counter()
    builds = Builds(parser, SCRIPT, "bench-everyday", args.baseline, args.venvs, args.rebuild)

    def start_workers():
        workers = {(name, role): builds.worker(name, ["--role", role]) for name in BUILDS for role in ROLES}
        return workers, {name: workers[name, "api"].hello(("native", "analysis")) for name in BUILDS}

    workers, info = start_workers()
    # The baseline's kernel deals, so that a new kernel that disagreed on a shanten would show
    # up as a different ranking of the same hand rather than as other hands.
    dealt = workers["old", "api"].call("deal", hands=args.hands, seed=args.seed)
    hands = [(s, counts, notation(counts)) for s, counts in dealt["hands"]]
    deals = sum(dealt["dealt"].values())
    print(f"dealt {len(hands)} hands in {deals:,} deals", file=sys.stderr)

    # results[i][build, role]: the reply for hand i.
    results = [{} for _ in hands]
    keys = [(name, role) for name in BUILDS for role in ROLES]
    for turn, first in enumerate(range(0, len(hands), args.chunk)):
        if first and first % args.per_worker < args.chunk:
            for w in workers.values():
                w.close()
            workers, _ = start_workers()
            print(f"[{first}/{len(hands)}]", file=sys.stderr)
        chunk = hands[first:first + args.chunk]
        # Who goes first turns from chunk to chunk, spreading whatever the machine does.
        for key in keys[turn % 4:] + keys[:turn % 4]:
            reply = workers[key].call("rank", hands=[[text, counts] for _, counts, text in chunk],
                                      draws=args.draws)
            for i, answer in enumerate(reply["replies"], first):
                results[i][key] = answer
    for w in workers.values():
        w.close()

    shares = "  ".join(f"{s}: {dealt['dealt'].get(str(s), 0) / deals:.1%}" for s in range(-1, 7)
                       if str(s) in dealt["dealt"])
    kept = collections.Counter(s for s, _, _ in hands)
    print(f"cpu:      {cpu_model()}")
    print(f"python:   {platform.python_implementation()} {info['new']['python']}")
    old_line, new_line = builds.describe()
    print(old_line)
    print(new_line)
    print(f"hands:    {len(hands)} of 1 to 3 shanten ({', '.join(f'{kept[s]} at {s}' for s in SHANTENS)})"
          f" from {deals:,} uniform deals, seed {args.seed:#x}")
    print(f"          shanten of all deals: {shares}")
    print(f"          14 tiles, melds 0, 4 players, nothing visible, max_draws {args.draws};"
          f" each hand once per object, {args.per_worker} hands per set of workers")
    print("calls:    api = Analyst.rank_discards(notation string), ranker = DiscardRanker.rank(counts),")
    print("          own = api less ranker on the same hand: the cost of the Python layer")
    print()
    print(f"{'shanten':>7} {'hands':>5}  {'api old':>8} {'api new':>8} {'old/new':>7}"
          f"  {'ranker old':>10} {'ranker new':>10} {'old/new':>7}  {'own old':>8} {'own new':>8} {'old/new':>7}")
    rows = [(str(s), [r for (hs, _, _), r in zip(hands, results) if hs == s]) for s in SHANTENS]
    rows.append(("mix", results))
    for label, chosen in rows:
        if not chosen:
            continue
        line = f"{label:>7} {len(chosen):>5}"
        for what in ("api", "ranker", "own"):
            med = {}
            for name in BUILDS:
                if what == "own":
                    values = [r[name, "api"]["us"] - r[name, "ranker"]["us"] for r in chosen]
                else:
                    values = [r[name, what]["us"] for r in chosen]
                med[name] = statistics.median(values)
            width = 10 if what == "ranker" else 8
            line += f"  {med['old']:>{width}.1f} {med['new']:>{width}.1f} {med['old'] / med['new']:>7.2f}"
        print(line)
    print("us: medians over the hands; old/new above 1: the checkout is faster")
    print()

    differing = 0
    for (s, _, text), pair in zip(hands, results):
        lines = [f"{role} result differs" for role in ROLES
                 if pair["old", role]["result"] != pair["new", role]["result"]]
        if lines:
            differing += 1
            print(f"shanten {s} {text}: " + ", ".join(lines))
    if differing:
        print(f"{differing} of {len(hands)} hands ranked differently")
    else:
        print(f"all {len(hands)} hands bit-identical in both builds (api and ranker)")
    print(f"total time: {time.perf_counter() - began:.1f} s (builds {builds.build_s:.1f} s)")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
