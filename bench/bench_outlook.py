"""Milliseconds per OutlookSolver.solve, cold and warm, next to the Python reference.

    python3 bench/bench_outlook.py [--per-shanten N] [--draws D] [--reference-hands N]
                                   [--pure-hands N] [--reference-limit S] [--seed S]

Resting hands of 13 tiles (no melds, four players, nothing visible) are bucketed by their
start shanten 0 to 4 and solved with no beam and with beam 4. Only figures are printed;
nothing asserts on time, but a warm result that differs from the cold one is reported.
"""

import argparse
import math
import platform
import random
import resource
import statistics
import sys
import time
from pathlib import Path

import morvel_native
import morvel_analysis
from deals import dealt_hand, notation
from machine import cpu_model

# The reference lives with the tests, outside any installed package.
TESTS = Path(__file__).resolve().parent.parent / "tests"
sys.path.insert(1, str(TESTS))

SEED = 0x6D6F7276656C
SHANTENS = (0, 1, 2, 3, 4)
BEAMS = (None, 4)
SLOW_MS = 1000.0


def load_reference():
    """The reference module, or None while it is missing or has no solve yet."""
    try:
        from reference import outlook_ref
    except ImportError:
        return None
    if not callable(getattr(outlook_ref, "solve", None)):
        return None
    return outlook_ref


def deal_buckets(kernel, per_shanten, seed):
    """per_shanten hands for each start shanten, each from a freshly shuffled wall."""
    rng = random.Random(seed)
    buckets = {s: [] for s in SHANTENS}
    deals = 0
    while any(len(b) < per_shanten for b in buckets.values()):
        counts = dealt_hand(rng, 13)
        deals += 1
        bucket = buckets.get(kernel.shanten_counts(counts, 0))
        if bucket is not None and len(bucket) < per_shanten:
            bucket.append(counts)
    return buckets, deals


def peak_mib():
    # Linux reports KiB, macOS bytes. It is the whole process's high-water mark: native
    # allocations included, which tracemalloc would not see, but it never goes down.
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return peak / (1 << 20) if sys.platform == "darwin" else peak / 1024


def p90(values):
    """Nearest-rank 90th percentile: defined for any number of values, even one."""
    ordered = sorted(values)
    return ordered[math.ceil(0.9 * len(ordered)) - 1]


def timed_ms(call):
    start = time.perf_counter_ns()
    result = call()
    return (time.perf_counter_ns() - start) / 1e6, result


def run_native(payload, hands, draws, beam):
    """[(cold ms, warm ms, cold result, warm result)] per hand, a fresh solver for each."""
    visible = [0] * 34
    rows = []
    for counts in hands:
        # Construction parses the payload (a few ms) and is no part of a solve.
        solver = morvel_native.OutlookSolver(payload)
        cold_ms, cold = timed_ms(lambda: solver.solve(counts, 0, draws, visible, 4, beam))
        warm_ms, warm = timed_ms(lambda: solver.solve(counts, 0, draws, visible, 4, beam))
        rows.append((cold_ms, warm_ms, cold, warm))
        # Dropped before the next is built, so the peak is one solver's, not two.
        del solver
    return rows


def run_pricing(payload, hands, draws, seed):
    """Per hand, warm on one solver: [(solve ms, pricing ms, entries, rebuild ms, points ms)].

    rebuild is the same list made in Python from the entries, the part of pricing_entries that
    is Python objects rather than graph work."""
    rng = random.Random(seed)
    visible = [0] * 34
    rows = []
    for counts in hands:
        solver = morvel_native.OutlookSolver(payload)
        solver.solve(counts, 0, draws, visible)  # fills the caches: everything below is warm
        solve_ms = best_ms(lambda: solver.solve(counts, 0, draws, visible))
        entries = solver.pricing_entries(counts, 0, draws)
        pricing_ms = best_ms(lambda: solver.pricing_entries(counts, 0, draws))
        rebuild_ms = best_ms(lambda: [(bytes(hand), kind) for hand, kind in entries])
        worths = [rng.choice((1000.0, 2000.0, 3900.0, 8000.0, 12000.0)) for _ in entries]
        points_ms = best_ms(lambda: solver.points_curve(counts, 0, draws, visible, worths))
        rows.append((solve_ms, pricing_ms, len(entries), rebuild_ms, points_ms))
        del solver
    return rows


def best_ms(call, repeats=5):
    return min(timed_ms(call)[0] for _ in range(repeats))


class CountingKernel:
    """Forwards to the native kernel and counts the calls, for the untimed graph runs."""

    def __init__(self, kernel):
        self.kernel, self.calls = kernel, 0

    def shanten_counts(self, *args):
        self.calls += 1
        return self.kernel.shanten_counts(*args)

    def probe_shantens(self, *args):
        self.calls += 1
        return self.kernel.probe_shantens(*args)


def run_reference(ref, kernel, buckets, native, args):
    """Per shanten: [(hand index, ref ms, identical to native, {beam: nodes}, kernel calls)]."""
    visible = [0] * 34
    out = {}
    for s in SHANTENS:
        out[s] = []
        for i, counts in enumerate(buckets[s][:args.reference_hands]):
            ref_ms, result = timed_ms(lambda: ref.solve(kernel, counts, 0, args.draws, visible))
            same = result == native[None][s][i][2]
            # The graph is rebuilt outside the timing: solve does not hand it back.
            nodes, calls = {}, None
            for beam in BEAMS if hasattr(ref, "graph") else ():
                counting = CountingKernel(kernel)
                g = ref.graph(counting, counts, 0, 4, args.draws, beam)
                nodes[beam] = len(g["nodes"])
                if beam is None:
                    calls = counting.calls
            out[s].append((i, ref_ms, same, nodes, calls))
            if ref_ms > args.reference_limit * 1000:
                break
    return out


class PureKernel:
    """The kernel's two calls answered by the brute-force shanten reference, so that the
    outlook reference runs in Python from end to end."""

    def __init__(self, shanten_ref):
        self.ref = shanten_ref

    def shanten_counts(self, counts, melds):
        return self.ref.shanten(list(counts), melds)

    def probe_shantens(self, counts, melds, delta):
        out = []
        for k in range(34):
            if not 0 <= counts[k] + delta <= 4:
                out.append(None)
                continue
            probed = list(counts)
            probed[k] += delta
            out.append(self.ref.shanten(probed, melds))
        return out


def run_pure(ref, buckets, native, args):
    """Per shanten: [(hand index, ms of the all-Python reference, identical to native)]."""
    from reference import shanten_ref

    pure = PureKernel(shanten_ref)
    visible = [0] * 34
    out = {}
    for s in SHANTENS:
        out[s] = []
        for i, counts in enumerate(buckets[s][:args.pure_hands]):
            ms, result = timed_ms(lambda: ref.solve(pure, counts, 0, args.draws, visible))
            out[s].append((i, ms, result == native[None][s][i][2]))
        # One call past the limit means the next shanten would take far longer still.
        if out[s] and out[s][-1][1] > args.reference_limit * 1000:
            break
    return out


def beam_name(beam):
    return "none" if beam is None else str(beam)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--per-shanten", type=int, default=50,
                        help="hands per start shanten (default 50)")
    parser.add_argument("--draws", type=int, default=17,
                        help="max_draws for every solve (default 17)")
    parser.add_argument("--reference-hands", type=int, default=3,
                        help="hands per shanten also timed with the reference (default 3)")
    parser.add_argument("--pricing-hands", type=int, default=20,
                        help="hands per shanten for the pricing and points timings (default 20)")
    parser.add_argument("--pure-hands", type=int, default=1,
                        help="hands per shanten timed with the all-Python reference (default 1)")
    parser.add_argument("--reference-limit", type=float, default=60.0,
                        help="seconds (default 60); a slower reference call ends its bucket")
    parser.add_argument("--seed", type=int, default=SEED)
    args = parser.parse_args()
    if args.per_shanten < 1:
        parser.error("--per-shanten must be at least 1")
    if args.reference_hands < 0 or args.reference_hands > args.per_shanten:
        parser.error("--reference-hands must be between 0 and --per-shanten")

    began = time.perf_counter()
    payload = morvel_analysis.load_payload()
    kernel = morvel_native.ShantenKernel(payload)
    buckets, deals = deal_buckets(kernel, args.per_shanten, args.seed)
    deal_s = time.perf_counter() - began
    peaks = [("dealt hands", peak_mib())]

    native = {}
    for beam in BEAMS:
        native[beam] = {s: run_native(payload, buckets[s], args.draws, beam) for s in SHANTENS}
        peaks.append((f"native, beam {beam_name(beam)}", peak_mib()))

    ref = load_reference()
    reference = None
    if ref is not None and args.reference_hands > 0:
        reference = run_reference(ref, kernel, buckets, native, args)
        peaks.append(("reference", peak_mib()))
    pure = run_pure(ref, buckets, native, args) if ref is not None and args.pure_hands > 0 else None

    print(f"cpu:    {cpu_model()}")
    print(f"python: {platform.python_implementation()} {platform.python_version()}")
    print(f"hands:  {args.per_shanten} per start shanten {SHANTENS[0]}-{SHANTENS[-1]}"
          f" ({deals:,} deals in {deal_s:.1f} s, seed {args.seed:#x}),")
    print(f"        13 tiles, melds 0, 4 players, visible none, max_draws {args.draws}")
    print("solve:  cold = first solve on a fresh OutlookSolver (built untimed),")
    print("        warm = the same call again on that solver, its caches filled")
    print()

    nodes_of = {}
    if reference:
        for s in SHANTENS:
            for beam in BEAMS:
                nodes_of[beam, s] = [r[3][beam] for r in reference[s] if beam in r[3]]
    header = (f"{'beam':>4} {'shanten':>7} {'nodes*':>8} {'cold ms':>9} {'cold p90':>9}"
              f" {'cold max':>9} {'warm ms':>9} {'warm p90':>9} {'cold/warm':>9} {'warm==cold':>11}")
    print(header)
    mismatches = []
    for beam in BEAMS:
        for s in SHANTENS:
            rows = native[beam][s]
            cold = [r[0] for r in rows]
            warm = [r[1] for r in rows]
            same = sum(r[2] == r[3] for r in rows)
            mismatches += [(beam, s, buckets[s][i]) for i, r in enumerate(rows) if r[2] != r[3]]
            nodes = nodes_of.get((beam, s))
            node_text = f"{statistics.median(nodes):g}" if nodes else "n/a"
            print(f"{beam_name(beam):>4} {s:>7} {node_text:>8}"
                  f" {statistics.median(cold):9.4f} {p90(cold):9.4f} {max(cold):9.3f}"
                  f" {statistics.median(warm):9.4f} {p90(warm):9.4f}"
                  f" {statistics.median(cold) / statistics.median(warm):9.1f} {f'{same}/{len(rows)}':>11}")
    print("ms are medians; p90 is the nearest-rank 90th percentile.")
    print()
    print("pricing round trip, warm, no beam, best of 5 per call; rebuild = the same list of")
    print("(bytes, kind) made in Python from the entries, i.e. the Python result's share:")
    print(f"{'shanten':>7} {'entries':>8} {'solve ms':>9} {'pricing ms':>11} {'rebuild ms':>11}"
          f" {'ns/entry':>9} {'points ms':>10} {'points/solve':>13}")
    for s in SHANTENS:
        rows = run_pricing(payload, buckets[s][:args.pricing_hands], args.draws, args.seed)
        solve_ms = statistics.median(r[0] for r in rows)
        pricing_ms = statistics.median(r[1] for r in rows)
        entries = statistics.median(r[2] for r in rows)
        rebuild_ms = statistics.median(r[3] for r in rows)
        points_ms = statistics.median(r[4] for r in rows)
        per_entry = f"{pricing_ms * 1e6 / entries:9.0f}" if entries else f"{'n/a':>9}"
        print(f"{s:>7} {entries:8g} {solve_ms:9.4f} {pricing_ms:11.4f} {rebuild_ms:11.4f}"
              f" {per_entry} {points_ms:10.4f} {points_ms / solve_ms:13.2f}")
    print("* nodes: median graph size from the reference's graph(), only on the hands timed")
    print("  with the reference below (the native solver does not report it).")
    print()

    if reference is None:
        why = "not requested" if args.reference_hands == 0 else "not available"
        print(f"reference: {why} (tests/reference/outlook_ref.py with solve)")
    else:
        print("reference: tests/reference/outlook_ref.py solve, no beam. It takes every shanten")
        print("           value from the native ShantenKernel it is given (shanten_counts,")
        print("           probe_shantens), so ref/native prices its Python graph and curves only.")
        print(f"{'shanten':>7} {'hands':>5} {'ref ms':>11} {'native cold ms':>15}"
              f" {'ref/native':>11} {'kernel calls':>13} {'ref==native':>12}")
        for s in SHANTENS:
            rows = reference[s]
            if not rows:
                print(f"{s:>7} {0:>5}")
                continue
            ref_ms = statistics.median(r[1] for r in rows)
            cold_ms = statistics.median(native[None][s][r[0]][0] for r in rows)
            calls = [r[4] for r in rows if r[4] is not None]
            calls = f"{statistics.median(calls):g}" if calls else "n/a"
            same = sum(r[2] for r in rows)
            over = rows[-1][1] > args.reference_limit * 1000
            cut = " (rest skipped: over the limit)" if over else ""
            print(f"{s:>7} {len(rows):>5} {ref_ms:11.3f} {cold_ms:15.3f} {ref_ms / cold_ms:11.1f}"
                  f" {calls:>13} {f'{same}/{len(rows)}':>12}{cut}")
        print("ms and kernel calls (per graph build) are medians over those hands;")
        print("ref/native is the ratio of the two medians.")
    print()

    if pure is not None:
        print("all-Python reference: the same outlook reference with every shanten value from the")
        print("brute-force tests/reference/shanten_ref.py instead of the native kernel, no beam.")
        print(f"{'shanten':>7} {'hands':>5} {'pure ms':>11} {'native cold ms':>15} {'pure/native':>12}"
              f" {'pure==native':>13}")
        for s in SHANTENS:
            rows = pure.get(s)
            if not rows:
                print(f"{s:>7}     0  (skipped: the shanten below took over the limit)")
                continue
            pure_ms = statistics.median(r[1] for r in rows)
            cold_ms = statistics.median(native[None][s][r[0]][0] for r in rows)
            same = sum(r[2] for r in rows)
            print(f"{s:>7} {len(rows):>5} {pure_ms:11.1f} {cold_ms:15.3f} {pure_ms / cold_ms:12.0f}"
                  f" {f'{same}/{len(rows)}':>13}")
        print()

    slow = [(r[0], s, buckets[s][i]) for s in SHANTENS for i, r in enumerate(native[None][s])
            if r[0] > SLOW_MS]
    print(f"cold no-beam solves over {SLOW_MS:g} ms: {len(slow) or 'none'}")
    for ms, s, counts in sorted(slow, key=lambda row: -row[0]):
        print(f"  {ms:10.1f} ms  shanten {s}  {notation(counts)}")
    print(f"warm != cold: {len(mismatches) or 'none'}")
    for beam, s, counts in mismatches:
        print(f"  beam {beam_name(beam)}  shanten {s}  {notation(counts)}")
    print()

    print("peak resident memory of the whole process (ru_maxrss, never decreases), after:")
    for phase, mib in peaks:
        print(f"  {phase:18} {mib:8.1f} MiB")
    print(f"total time: {time.perf_counter() - began:.1f} s")


if __name__ == "__main__":
    main()
