"""Milliseconds and peak memory of ranking the discards of a drawn hand, two builds side by side.

    python3 bench/bench_ranking.py [--per-shanten N] [--six N] [--shantens 1,2,...] [--draws D]
                                   [--seed S] [--baseline COMMIT] [--venvs DIR] [--rebuild] [--loop]

Drawn hands of 14 tiles (no melds, four players, nothing visible but the discard) are bucketed
by their shanten, and every discard that keeps it is ranked as `morvel-hand` ranks them, with
no beam and with beam 4, by two builds: the baseline commit and the checkout this script is run
from, uncommitted changes included. Each build is installed into a virtual environment of its
own under DIR and answers in a worker process, since both provide a module named
morvel_native. A build with `morvel_analysis._outlook.DiscardRanker` ranks with it; one without
(or the new build under --loop) solves each discard on one OutlookSolver, as the command does.
Only figures are printed; nothing asserts on time. The exit status is 1 when any ranking
differs between the builds, or between cold and warm, in a single bit.
"""

import argparse
import gc
import math
import platform
import random
import resource
import statistics
import sys
import time
from pathlib import Path

from builds import Builds, serve
from deals import dealt_hand, notation
from machine import cpu_model, status_kib

SCRIPT = Path(__file__).resolve()
SEED = 0x6D6F7276656C
BASELINE = "a173780"
SHANTENS = (1, 2, 3, 4, 5, 6)
BEAMS = (None, 4)
PLAYERS = 4
SUITS = "mpsz"


# ---------------------------------------------------------------------------------------------
# The worker: runs inside one build's virtual environment, one JSON request per line.

def rank_key(row):
    """The command's order: best chance of winning, then of being ready, then kind."""
    kind, ready, win = row
    return (-win[-1], -ready[-1], kind)


class LoopRanker:
    """The command's ranking: one `solve` per discard that keeps the shanten, the discard
    counted visible, all on one OutlookSolver so that later discards reuse its caches."""

    def __init__(self, native, payload, kernel):
        self.kernel = kernel
        self.solver = native.OutlookSolver(payload)

    def rank(self, counts, draws, visible, beam):
        shanten = self.kernel.shanten_counts(counts, 0)
        rows = []
        for kind, after in enumerate(self.kernel.probe_shantens(counts, 0, -1)):
            if after is None or after != shanten:
                continue
            rest, seen = list(counts), list(visible)
            rest[kind] -= 1
            seen[kind] += 1
            ready, win = self.solver.solve(rest, 0, draws, seen, player_count=PLAYERS, beam=beam)
            rows.append((kind, ready, win))
        return sorted(rows, key=rank_key)


class NativeRanker:
    """A build's own DiscardRanker, its rows (in kind order) sorted as the command sorts them."""

    def __init__(self, ranker_type, payload):
        self.ranker = ranker_type(payload)

    def rank(self, counts, draws, visible, beam):
        rows = self.ranker.rank(counts, 0, draws, visible, player_count=PLAYERS, beam=beam)
        return sorted(rows, key=rank_key)


def reset_peak():
    """Lower the process's resident high-water mark to what it holds now; False if the kernel
    will not, in which case only ru_maxrss is left, which never goes down."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def malloc_trim():
    """glibc's malloc_trim, or a no-op elsewhere."""
    try:
        import ctypes
        return ctypes.CDLL(None).malloc_trim
    except (OSError, AttributeError):
        return lambda pad: 0


def timed_ms(call):
    start = time.perf_counter_ns()
    result = call()
    return (time.perf_counter_ns() - start) / 1e6, result


def hex_ranking(rows):
    """[[kind, ready, win]] with every float as float.hex: JSON keeps them bit for bit."""
    return [[kind, [float(x).hex() for x in ready], [float(x).hex() for x in win]]
            for kind, ready, win in rows]


def deal_buckets(kernel, wanted, seed):
    """wanted[s] 14-tile hands for each shanten s, each from a freshly shuffled wall."""
    rng = random.Random(seed)
    buckets = {s: [] for s in wanted}
    deals = 0
    while any(len(buckets[s]) < n for s, n in wanted.items()):
        counts = dealt_hand(rng, 14)
        deals += 1
        shanten = kernel.shanten_counts(counts, 0)
        if shanten in wanted and len(buckets[shanten]) < wanted[shanten]:
            buckets[shanten].append(counts)
    return buckets, deals


def worker_main(force_loop):
    """Answer the driver's requests on stdin, one JSON object per line each way."""
    serve(lambda: worker_start(force_loop))


def worker_start(force_loop):
    import morvel_native
    # The payload loader's old home: the baseline has nothing else, later builds keep it.
    import morvel_tables

    payload = morvel_tables.load_payload()
    kernel = morvel_native.ShantenKernel(payload)
    ranker_type = None
    if not force_loop:
        try:
            from morvel_analysis._outlook import DiscardRanker as ranker_type
        except ImportError:
            pass
    if ranker_type is not None:
        make = lambda: NativeRanker(ranker_type, payload)
        ranker = "DiscardRanker.rank"
    else:
        make = lambda: LoopRanker(morvel_native, payload, kernel)
        ranker = "loop of OutlookSolver.solve" + (" (--loop)" if force_loop else "")
    trim = malloc_trim()

    def rank(counts, draws, beam):
        visible = [0] * 34
        ranking = make()  # built untimed: construction parses the payload
        gc.collect()
        exact = reset_peak()
        cold_ms, cold = timed_ms(lambda: ranking.rank(counts, draws, visible, beam))
        warm_ms, warm = timed_ms(lambda: ranking.rank(counts, draws, visible, beam))
        if exact:
            peak_kib = status_kib("VmHWM")
        else:
            peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        del ranking
        gc.collect()
        # Heap the allocator keeps after a large ranking would stay resident, and the next
        # hand's reset peak would start from it.
        trim(0)
        cold, warm = hex_ranking(cold), hex_ranking(warm)
        return {"cold_ms": cold_ms, "warm_ms": warm_ms, "ranking": cold,
                "warm_same": warm == cold, "peak_kib": peak_kib, "exact_peak": exact}

    def answer(request):
        op = request["op"]
        if op == "hello":
            return {"ranker": ranker, "native": morvel_native.__file__,
                    "tables": morvel_tables.__file__, "python": platform.python_version(),
                    "rss_kib": status_kib("VmRSS")}
        if op == "deal":
            wanted = {int(s): n for s, n in request["wanted"].items()}
            buckets, deals = deal_buckets(kernel, wanted, request["seed"])
            return {"buckets": {str(s): b for s, b in buckets.items()}, "deals": deals}
        if op == "rank":
            return rank(request["counts"], request["draws"], request["beam"])
        return {"error": f"unknown request {op!r}"}

    return answer


# ---------------------------------------------------------------------------------------------
# The driver: builds the two environments, deals, interleaves the two workers, prints.


def tile(kind):
    suit = min(kind // 9, 3)
    return f"{kind - 9 * suit + 1}{SUITS[suit]}"


def p90(values):
    """Nearest-rank 90th percentile: defined for any number of values, even one."""
    ordered = sorted(values)
    return ordered[math.ceil(0.9 * len(ordered)) - 1]


def ms(value, width=9):
    """About four significant digits, for values from microseconds to minutes."""
    places = max(0, 3 - math.floor(math.log10(value))) if value > 0 else 3
    return f"{value:{width}.{places}f}"


def beam_name(beam):
    return "none" if beam is None else str(beam)


def differences(old, new):
    """Lines naming every place where two hex rankings differ."""
    if [row[0] for row in old] != [row[0] for row in new]:
        return ["discards " + " ".join(tile(r[0]) for r in old) + " (old) vs "
                + " ".join(tile(r[0]) for r in new) + " (new)"]
    lines = []
    for (kind, *old_curves), (_, *new_curves) in zip(old, new):
        for curve, a, b in zip(("ready", "win"), old_curves, new_curves):
            if len(a) != len(b):
                lines.append(f"cut {tile(kind)} {curve}: {len(a)} values (old) vs {len(b)} (new)")
                continue
            for i, (x, y) in enumerate(zip(a, b)):
                if x != y:
                    lines.append(f"cut {tile(kind)} {curve}[{i}]: {x} ({float.fromhex(x):.17g}) old"
                                 f" vs {y} ({float.fromhex(y):.17g}) new")
    return lines


def parse_shantens(text):
    values = sorted({int(part) for part in text.split(",") if part.strip()})
    if not values or not all(0 <= s <= 6 for s in values):
        raise argparse.ArgumentTypeError("shantens are 0 to 6, e.g. 1,2,3")
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--per-shanten", type=int, default=10,
                        help="hands per shanten below 6 (default 10)")
    parser.add_argument("--six", type=int, default=3, help="hands at shanten 6 (default 3)")
    parser.add_argument("--shantens", type=parse_shantens, default=list(SHANTENS),
                        help="buckets to deal, comma-separated (default 1,2,3,4,5,6)")
    parser.add_argument("--draws", type=int, default=17, help="max_draws (default 17)")
    parser.add_argument("--seed", type=int, default=SEED)
    parser.add_argument("--baseline", default=BASELINE,
                        help=f"commit of the old build (default {BASELINE})")
    parser.add_argument("--venvs", type=Path, default=None,
                        help="folder for the two virtual environments (default build/bench-ranking"
                             " in the checkout)")
    parser.add_argument("--rebuild", action="store_true",
                        help="reinstall both builds even where the recorded commit matches")
    parser.add_argument("--loop", action="store_true",
                        help="the new build ranks with the solve loop even if it has DiscardRanker")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        return worker_main(args.loop)
    if args.per_shanten < 0 or args.six < 0 or args.draws < 0:
        parser.error("--per-shanten, --six and --draws must not be negative")
    wanted = {s: args.six if s == 6 else args.per_shanten for s in args.shantens}
    wanted = {s: n for s, n in wanted.items() if n > 0}
    if not wanted:
        parser.error("no hands to deal")

    began = time.perf_counter()
    builds = Builds(parser, SCRIPT, "bench-ranking", args.baseline, args.venvs, args.rebuild)
    build_s = builds.build_s

    def start_workers():
        return {"old": builds.worker("old"), "new": builds.worker("new", ["--loop"] if args.loop else [])}

    workers = start_workers()
    info = {name: w.hello() for name, w in workers.items()}
    # The baseline's kernel deals, so that a new kernel that disagrees on a shanten shows up
    # as a different ranking of the same hand rather than as different hands.
    start = time.perf_counter()
    dealt = workers["old"].call("deal", wanted={str(s): n for s, n in wanted.items()},
                                seed=args.seed)
    deal_s = time.perf_counter() - start
    buckets = {int(s): b for s, b in dealt["buckets"].items()}
    hands = [(s, counts) for s in sorted(buckets) for counts in buckets[s]]
    print(f"dealt {len(hands)} hands in {dealt['deals']:,} deals ({deal_s:.1f} s)", file=sys.stderr)

    # results[i][beam][name]: the worker's reply for hand i.
    results = []
    for i, (s, counts) in enumerate(hands):
        # A fresh pair of workers per hand: the same build runs up to a quarter slower in one
        # process than in the next, and a single process per build would carry its draw into
        # every ratio; spread over the hands it averages out in the medians.
        if i > 0:
            workers = start_workers()
            for w in workers.values():
                w.hello()
        # Alternating who goes first spreads whatever the machine does between two calls.
        order = ("old", "new") if i % 2 == 0 else ("new", "old")
        per_beam = {}
        for beam in BEAMS:
            per_beam[beam] = {name: workers[name].call("rank", counts=counts, draws=args.draws,
                                                       beam=beam) for name in order}
        for w in workers.values():
            w.close()
        results.append(per_beam)
        times = "  ".join(f"beam {beam_name(b)} {per_beam[b]['old']['cold_ms']:.1f}/"
                          f"{per_beam[b]['new']['cold_ms']:.1f}" for b in BEAMS)
        print(f"[{i + 1}/{len(hands)}] shanten {s} {notation(counts):<22} cold ms old/new: {times}",
              file=sys.stderr)

    counts_text = ", ".join(f"{n} at {s}" for s, n in wanted.items())
    print(f"cpu:      {cpu_model()}")
    print(f"python:   {platform.python_implementation()} {info['new']['python']}")
    old_line, new_line = builds.describe()
    print(old_line)
    print(f"          {info['old']['ranker']}")
    print(new_line)
    print(f"          {info['new']['ranker']}")
    print(f"hands:    {counts_text} ({len(hands)} hands, {dealt['deals']:,} deals, seed {args.seed:#x}),")
    print(f"          14 tiles, melds 0, {PLAYERS} players, visible: the discard only,"
          f" max_draws {args.draws}")
    print("ranking:  every discard that keeps the shanten, sorted as morvel-hand sorts them;")
    print("          cold = the first ranking on a fresh ranker (built untimed), warm = the same again")
    exact = all(r[name]["exact_peak"] for per_beam in results for r in per_beam.values()
                for name in r)
    if exact:
        print("memory:   peak resident (VmHWM, reset just before the cold ranking), max over the bucket")
    else:
        print("memory:   ru_maxrss: the process's peak so far (clear_refs not writable), max over the bucket")
    idle = "  ".join(f"{name} {info[name]['rss_kib'] / 1024:.1f} MiB" for name in ("old", "new"))
    print(f"          a worker's resident memory before its first ranking: {idle}")
    print()

    header = (f"{'beam':>4} {'shanten':>7} {'hands':>5} {'cuts':>4}"
              f" {'old cold':>9} {'p90':>9} {'new cold':>9} {'p90':>9} {'old/new':>7}"
              f" {'old warm':>9} {'p90':>9} {'new warm':>9} {'p90':>9} {'old/new':>7}"
              f" {'new w/c':>7}")
    print(header)
    memory_rows = []
    for beam in BEAMS:
        for s in sorted(buckets):
            rows = [results[i][beam] for i, (hs, _) in enumerate(hands) if hs == s]
            if not rows:
                continue
            cuts = statistics.median(len(r["new"]["ranking"]) for r in rows)
            med = {}
            line = f"{beam_name(beam):>4} {s:>7} {len(rows):>5} {cuts:>4g}"
            for phase in ("cold", "warm"):
                for name in ("old", "new"):
                    values = [r[name][f"{phase}_ms"] for r in rows]
                    med[name, phase] = statistics.median(values)
                    line += f" {ms(med[name, phase])} {ms(p90(values))}"
                line += f" {med['old', phase] / med['new', phase]:7.2f}"
            line += f" {med['new', 'warm'] / med['new', 'cold']:7.3f}"
            print(line)
            peaks = {name: max(r[name]["peak_kib"] for r in rows) / 1024 for name in ("old", "new")}
            memory_rows.append((beam, s, len(rows), peaks))
    print("ms: median and nearest-rank 90th percentile per ranking; old/new and w/c are ratios of")
    print("the medians; cuts: median number of discards ranked.")
    print()
    print(f"{'beam':>4} {'shanten':>7} {'hands':>5} {'old MiB':>9} {'new MiB':>9} {'old/new':>7}")
    for beam, s, n, peaks in memory_rows:
        print(f"{beam_name(beam):>4} {s:>7} {n:>5} {peaks['old']:9.1f} {peaks['new']:9.1f}"
              f" {peaks['old'] / peaks['new']:7.2f}")
    print()

    total = len(hands) * len(BEAMS)
    differing = 0
    for i, (s, counts) in enumerate(hands):
        for beam in BEAMS:
            pair = results[i][beam]
            lines = differences(pair["old"]["ranking"], pair["new"]["ranking"])
            lines += [f"{name} build: warm ranking differs from cold"
                      for name in ("old", "new") if not pair[name]["warm_same"]]
            if lines:
                differing += 1
                print(f"shanten {s} {notation(counts)} beam {beam_name(beam)}:")
                for line in lines:
                    print(f"  {line}")
    if differing:
        print(f"{differing} of {total} rankings differ")
    else:
        print(f"all {total} rankings bit-identical")
    print(f"total time: {time.perf_counter() - began:.1f} s (builds {build_s:.1f} s)")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
