"""Leaks and reference counts of every entry point, and the solver's bounded caches.

Three counters are read around each loop, each sensitive to a different kind of leak:
- resident memory from /proc/self/statm, after gc and malloc_trim, for anything at all;
- sys.getallocatedblocks(), exact for leaked Python objects (one per call adds n);
- glibc's mallinfo2 (bytes in use, heap and mmapped), exact for leaked C++ allocations.
"""

import ctypes
import gc
import os
import random
import sys
import weakref

import pytest

import morvel_native
from support.payloads import build
from support.argtypes import Index, Real, Seq

# Under AddressSanitizer freed memory waits in a quarantine and malloc is not glibc's, so the
# memory counters say nothing there; reference counts and Python objects still do.
SANITIZED = bool(os.environ.get("MORVEL_SANITIZED"))
PAGE = os.sysconf("SC_PAGE_SIZE")
MIB = 1 << 20

try:
    _LIBC = ctypes.CDLL("libc.so.6")
except OSError:  # not glibc: resident memory is then measured untrimmed, heap bytes not at all
    _LIBC = None
_TRIM = getattr(_LIBC, "malloc_trim", None)
_MALLINFO2 = getattr(_LIBC, "mallinfo2", None)


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


if _MALLINFO2 is not None:
    _MALLINFO2.restype = _MallInfo2
    _MALLINFO2.argtypes = []


def rss():
    # Freed memory that the allocator keeps on its free lists would hide a drop and fake growth.
    gc.collect()
    if _TRIM is not None:
        _TRIM(0)
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def heap_in_use():
    if _MALLINFO2 is None:
        return None
    info = _MALLINFO2()
    return info.uordblks + info.hblkhd


class Snapshot:
    def __init__(self):
        gc.collect()
        self.blocks = sys.getallocatedblocks()
        self.heap = heap_in_use()
        self.rss = rss()


READY = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1] + [0] * 15 + [1] + [0] * 6  # 123456789m123p1z
COMPLETE = READY[:27] + [2] + READY[28:]
FIVE = [5, 1, 1, 1, 1, 1, 1, 1, 1] + [0] * 25


def hand(*kinds):
    counts = [0] * 34
    for k in kinds:
        counts[k] += 1
    return counts


# Two-shanten, 30 pricing entries at depth 2: results with many objects, still cheap to repeat.
TWO_AWAY = hand(0, 1, 2, 12, 13, 14, 24, 25, 27, 27, 28, 29, 31)
DEPTH = 2


class CallsBack(Seq):
    """A sequence whose iteration calls into a solver: refused while that solver is converting it."""

    def __init__(self, items, solver, inner, escape):
        super().__init__(items)
        self.solver, self.inner, self.escape = solver, inner, escape
        self.refusals = 0

    def __iter__(self):
        try:
            self.inner(self.solver)
        except RuntimeError:
            self.refusals += 1
            if self.escape:
                raise
        return iter(self.items)


def fresh_big():
    # Built at run time, so no code object's constants share it and its count is the test's own.
    return pow(10, 30)


# Calls per case. A leak of one 32-byte object per call then costs 3.2 MB of resident memory,
# 100000 allocated blocks or (a 32-byte malloc being a 48-byte chunk) 4.8 MB of heap.
CALLS = 100_000
# Constructions parse and copy the 2 MB table and derive the composition tables (about 10 ms
# each, 30 times that under AddressSanitizer, where only the exact counts below are checked
# and a hundred constructions show a lost reference or object as well as a thousand), so
# fewer of them.
CONSTRUCTIONS = 100 if SANITIZED else 1000
WARMUP = 200
CONSTRUCTION_WARMUP = 10 if SANITIZED else WARMUP

# Resident growth allowed after the loop: one small object per call on CALLS calls is three
# times this; for constructions it still catches anything of 1 KiB or more per object (the
# table copy is 2 MB), the exact counters below catching the smaller leaks.
RSS_BOUND = 1 * MIB


def heap_bound(n):
    # A third of one leaked 48-byte chunk per call; quiet loops measure 0 here.
    return 16 * n


def blocks_bound(n):
    # A tenth of one leaked Python object per call; quiet loops measure a handful.
    return n // 10


class Case:
    def __init__(self, call, raises, tracked, n=CALLS, after=None):
        self.call, self.raises, self.tracked, self.n, self.after = call, raises, tracked, n, after


CASES = {"kernel": [], "solver": []}


def case(group):
    def register(make):
        CASES[group].append(pytest.param(make, id=f"{group}-{make.__name__}"))
        return make
    return register


@case("kernel")
def shanten_ok_list(k, s, p):
    counts, melds = list(READY), Index(0)
    return Case(lambda: k.shanten_counts(counts, melds), None, [counts, melds])


@case("kernel")
def shanten_ok_tuple_of_index(k, s, p):
    items = [Index(c) for c in READY]
    counts = tuple(items)
    return Case(lambda: k.shanten_counts(counts, 0), None, [counts, *items])


@case("kernel")
def shanten_ok_list_of_index(k, s, p):
    items = [Index(c) for c in READY]
    counts = list(items)
    return Case(lambda: k.shanten_counts(counts, 0), None, [counts, *items])


@case("kernel")
def shanten_ok_sequence(k, s, p):
    items = [Index(c) for c in READY]
    counts = Seq(items)
    return Case(lambda: k.shanten_counts(counts=counts, num_melds=0), None, [counts, *items])


@case("kernel")
def shanten_ok_bytes(k, s, p):
    counts = bytes(READY)
    return Case(lambda: k.shanten_counts(counts, 0), None, [counts])


@case("kernel")
def shanten_ok_bytearray(k, s, p):
    counts = bytearray(READY)
    return Case(lambda: k.shanten_counts(counts, 0), None, [counts])


@case("kernel")
def shanten_counts_str(k, s, p):
    counts = "".join(["0"] * 34)
    return Case(lambda: k.shanten_counts(counts, 0), TypeError, [counts])


@case("kernel")
def shanten_item_str(k, s, p):
    item = "".join(["1", "x"])
    counts = READY[:3] + [item] + READY[4:]
    return Case(lambda: k.shanten_counts(counts, 0), TypeError, [counts, item])


@case("kernel")
def shanten_item_index_not_int(k, s, p):
    wrong = float("1.75")
    item = Index(wrong)
    counts = tuple(READY[:3] + [item] + READY[4:])
    return Case(lambda: k.shanten_counts(counts, 0), TypeError, [counts, item, wrong])


@case("kernel")
def shanten_melds_float(k, s, p):
    counts, melds = list(READY), float("0.75")
    return Case(lambda: k.shanten_counts(counts, melds), TypeError, [counts, melds])


@case("kernel")
def shanten_item_big(k, s, p):
    big = fresh_big()
    counts = READY[:3] + [big] + READY[4:]
    return Case(lambda: k.shanten_counts(counts, 0), OverflowError, [counts, big])


@case("kernel")
def shanten_item_index_big(k, s, p):
    big = fresh_big()
    item = Index(big)
    counts = Seq(READY[:3] + [item] + READY[4:])
    return Case(lambda: k.shanten_counts(counts, 0), OverflowError, [counts, item, big])


@case("kernel")
def shanten_melds_big(k, s, p):
    counts, big = list(READY), fresh_big()
    return Case(lambda: k.shanten_counts(counts, big), OverflowError, [counts, big])


@case("kernel")
def shanten_short(k, s, p):
    counts = READY[:33]
    return Case(lambda: k.shanten_counts(counts, 0), ValueError, [counts])


@case("kernel")
def shanten_melds_five(k, s, p):
    counts, melds = list(READY), Index(5)
    return Case(lambda: k.shanten_counts(counts, melds), ValueError, [counts, melds])


@case("kernel")
def shanten_five_copies(k, s, p):
    counts = list(FIVE)
    return Case(lambda: k.shanten_counts(counts, 0), ValueError, [counts])


@case("kernel")
def shanten_missing_argument(k, s, p):
    counts = list(READY)
    return Case(lambda: k.shanten_counts(counts), TypeError, [counts])


@case("kernel")
def shanten_unknown_keyword(k, s, p):
    counts, value = list(READY), fresh_big()
    return Case(lambda: k.shanten_counts(counts, 0, extra=value), TypeError, [counts, value])


@case("kernel")
def shanten_wrong_receiver(k, s, p):
    counts, receiver = list(READY), object()
    method = morvel_native.ShantenKernel.shanten_counts
    return Case(lambda: method(receiver, counts, 0), TypeError, [counts, receiver])


@case("kernel")
def probe_ok_draw(k, s, p):
    counts, delta = list(READY), Index(1)
    return Case(lambda: k.probe_shantens(counts, 0, delta), None, [counts, delta])


@case("kernel")
def probe_ok_discard(k, s, p):
    counts = tuple(COMPLETE)
    return Case(lambda: k.probe_shantens(counts, 0, -1), None, [counts])


@case("kernel")
def probe_delta_float(k, s, p):
    counts, delta = list(READY), float("1")
    return Case(lambda: k.probe_shantens(counts, 0, delta), TypeError, [counts, delta])


@case("kernel")
def probe_delta_big(k, s, p):
    counts, big = list(READY), fresh_big()
    return Case(lambda: k.probe_shantens(counts, 0, big), OverflowError, [counts, big])


@case("kernel")
def probe_long(k, s, p):
    counts = READY + [0]
    return Case(lambda: k.probe_shantens(counts, 0, 1), ValueError, [counts])


@case("kernel")
def probe_fifteen_tiles(k, s, p):
    counts = list(COMPLETE)
    return Case(lambda: k.probe_shantens(counts, 0, 1), ValueError, [counts])


@case("kernel")
def probe_five_copies(k, s, p):
    counts = list(FIVE)
    return Case(lambda: k.probe_shantens(counts, 0, 1), ValueError, [counts])


def inner_solve(args):
    return lambda solver: solver.solve(*args)


@case("solver")
def solve_ok_lists(k, s, p):
    counts, visible, melds = list(TWO_AWAY), [0] * 34, Index(0)
    return Case(lambda: s.solve(counts, melds, DEPTH, visible), None, [counts, visible, melds])


@case("solver")
def solve_ok_tuples_beam(k, s, p):
    counts, visible = tuple(TWO_AWAY), tuple([0] * 33 + [1])
    beam, players, draws = Index(2), Index(4), Index(DEPTH)
    return Case(lambda: s.solve(counts, 0, draws, visible, player_count=players, beam=beam), None,
                [counts, visible, beam, players, draws])


@case("solver")
def solve_ok_sequences(k, s, p):
    items = [Index(c) for c in TWO_AWAY]
    counts, visible = Seq(items), Seq([0] * 34)
    return Case(lambda: s.solve(counts, 0, DEPTH, visible), None, [counts, visible, *items])


@case("solver")
def solve_visible_str(k, s, p):
    counts, visible = list(READY), "".join(["0"] * 34)
    return Case(lambda: s.solve(counts, 0, 2, visible), TypeError, [counts, visible])


@case("solver")
def solve_draws_float(k, s, p):
    counts, visible, draws = list(READY), [0] * 34, float("2")
    return Case(lambda: s.solve(counts, 0, draws, visible), TypeError, [counts, visible, draws])


@case("solver")
def solve_beam_str(k, s, p):
    counts, visible, beam = list(READY), [0] * 34, "".join(["1", "2"])
    return Case(lambda: s.solve(counts, 0, 2, visible, beam=beam), TypeError, [counts, visible, beam])


@case("solver")
def solve_missing_visible(k, s, p):
    counts = list(READY)
    return Case(lambda: s.solve(counts, 0, 2), TypeError, [counts])


@case("solver")
def solve_count_big(k, s, p):
    big = fresh_big()
    counts, visible = READY[:5] + [big] + READY[6:], [0] * 34
    return Case(lambda: s.solve(counts, 0, 2, visible), OverflowError, [counts, visible, big])


@case("solver")
def solve_visible_index_big(k, s, p):
    big = fresh_big()
    item = Index(big)
    counts, visible = list(READY), Seq([0] * 33 + [item])
    return Case(lambda: s.solve(counts, 0, 2, visible), OverflowError, [counts, visible, item, big])


@case("solver")
def solve_draws_big(k, s, p):
    counts, visible, big = list(READY), [0] * 34, fresh_big()
    return Case(lambda: s.solve(counts, 0, big, visible), OverflowError, [counts, visible, big])


@case("solver")
def solve_beam_big(k, s, p):
    counts, visible, big = list(READY), [0] * 34, fresh_big()
    return Case(lambda: s.solve(counts, 0, 2, visible, beam=big), OverflowError, [counts, visible, big])


@case("solver")
def solve_players_big(k, s, p):
    counts, visible, big = list(READY), [0] * 34, fresh_big()
    return Case(lambda: s.solve(counts, 0, 2, visible, player_count=big), OverflowError,
                [counts, visible, big])


@case("solver")
def solve_short_counts(k, s, p):
    counts, visible = READY[:33], [0] * 34
    return Case(lambda: s.solve(counts, 0, 2, visible), ValueError, [counts, visible])


@case("solver")
def solve_long_visible(k, s, p):
    counts, visible = list(READY), [0] * 35
    return Case(lambda: s.solve(counts, 0, 2, visible), ValueError, [counts, visible])


@case("solver")
def solve_five_players(k, s, p):
    counts, visible = list(READY), [0] * 34
    return Case(lambda: s.solve(counts, 0, 2, visible, player_count=5), ValueError, [counts, visible])


@case("solver")
def solve_too_many_seen(k, s, p):
    counts, visible = list(READY), [4] + [0] * 33
    return Case(lambda: s.solve(counts, 0, 2, visible), ValueError, [counts, visible])


@case("solver")
def solve_too_many_draws(k, s, p):
    counts, visible = list(READY), [0] * 34
    return Case(lambda: s.solve(counts, 0, 124, visible), ValueError, [counts, visible])


@case("solver")
def solve_melds_mismatch(k, s, p):
    counts, visible = list(READY), [0] * 34
    return Case(lambda: s.solve(counts, 1, 2, visible), ValueError, [counts, visible])


@case("solver")
def solve_beam_zero(k, s, p):
    counts, visible = list(READY), [0] * 34
    return Case(lambda: s.solve(counts, 0, 2, visible, beam=0), ValueError, [counts, visible])


@case("solver")
def solve_busy_refused_inside(k, s, p):
    inner_counts, inner_visible = list(READY), [0] * 34
    counts = CallsBack(TWO_AWAY, s, inner_solve((inner_counts, 0, 1, inner_visible)), escape=False)
    visible = [0] * 34
    return Case(lambda: s.solve(counts, 0, DEPTH, visible), None,
                [counts, visible, inner_counts, inner_visible], after=counts)


@case("solver")
def solve_busy_escapes(k, s, p):
    inner_counts, inner_visible = list(READY), [0] * 34
    visible = CallsBack([0] * 34, s, inner_solve((inner_counts, 0, 1, inner_visible)), escape=True)
    counts = list(TWO_AWAY)
    return Case(lambda: s.solve(counts, 0, DEPTH, visible), RuntimeError,
                [counts, visible, inner_counts, inner_visible], after=visible)


@case("solver")
def pricing_ok(k, s, p):
    counts, depth = list(TWO_AWAY), Index(DEPTH)
    return Case(lambda: s.pricing_entries(counts, 0, depth), None, [counts, depth])


@case("solver")
def pricing_ok_beam(k, s, p):
    counts, beam = bytes(TWO_AWAY), Index(1)
    return Case(lambda: s.pricing_entries(counts, 0, DEPTH, 4, beam), None, [counts, beam])


@case("solver")
def pricing_depth_float(k, s, p):
    counts, depth = list(READY), float("2")
    return Case(lambda: s.pricing_entries(counts, 0, depth), TypeError, [counts, depth])


@case("solver")
def pricing_depth_big(k, s, p):
    counts, big = list(READY), fresh_big()
    return Case(lambda: s.pricing_entries(counts, 0, big), OverflowError, [counts, big])


@case("solver")
def pricing_melds_big(k, s, p):
    counts, big = list(READY), fresh_big()
    return Case(lambda: s.pricing_entries(counts, big, 2), OverflowError, [counts, big])


@case("solver")
def pricing_short(k, s, p):
    counts = READY[:30]
    return Case(lambda: s.pricing_entries(counts, 0, 2), ValueError, [counts])


@case("solver")
def pricing_negative_depth(k, s, p):
    counts = list(READY)
    return Case(lambda: s.pricing_entries(counts, 0, -1), ValueError, [counts])


@case("solver")
def pricing_five_players(k, s, p):
    counts = list(READY)
    return Case(lambda: s.pricing_entries(counts, 0, 2, player_count=5), ValueError, [counts])


@case("solver")
def pricing_busy_refused_inside(k, s, p):
    inner_counts = list(READY)
    counts = CallsBack(TWO_AWAY, s, lambda solver: solver.pricing_entries(inner_counts, 0, 1), escape=False)
    return Case(lambda: s.pricing_entries(counts, 0, DEPTH), None, [counts, inner_counts], after=counts)


@case("solver")
def pricing_busy_escapes(k, s, p):
    inner_counts = list(READY)
    counts = CallsBack(TWO_AWAY, s, lambda solver: solver.pricing_entries(inner_counts, 0, 1), escape=True)
    return Case(lambda: s.pricing_entries(counts, 0, DEPTH), RuntimeError, [counts, inner_counts],
                after=counts)


def worths_for(s):
    return [float(100 + i) for i in range(len(s.pricing_entries(TWO_AWAY, 0, DEPTH)))]


@case("solver")
def points_ok(k, s, p):
    counts, visible, worths = list(TWO_AWAY), [0] * 34, worths_for(s)
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), None,
                [counts, visible, worths, *worths])


@case("solver")
def points_ok_objects(k, s, p):
    items = [Real(w) for w in worths_for(s)]
    counts, visible, worths = tuple(TWO_AWAY), Seq([0] * 34), tuple(items)
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths, beam=2), None,
                [counts, visible, worths, *items])


@case("solver")
def points_worths_str(k, s, p):
    counts, visible, worths = list(TWO_AWAY), [0] * 34, "".join(["8"] * 30)
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), TypeError,
                [counts, visible, worths])


@case("solver")
def points_worth_item_str(k, s, p):
    item = "".join(["8", "0"])
    counts, visible, worths = list(TWO_AWAY), [0] * 34, worths_for(s)[:-1] + [item]
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), TypeError,
                [counts, visible, worths, item])


@case("solver")
def points_worth_item_too_big(k, s, p):
    item = pow(10, 400)  # beyond any double
    counts, visible, worths = list(TWO_AWAY), [0] * 34, worths_for(s)[:-1] + [item]
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), OverflowError,
                [counts, visible, worths, item])


@case("solver")
def points_draws_big(k, s, p):
    counts, visible, worths, big = list(TWO_AWAY), [0] * 34, worths_for(s), fresh_big()
    return Case(lambda: s.points_curve(counts, 0, big, visible, worths), OverflowError,
                [counts, visible, worths, big])


@case("solver")
def points_short_visible(k, s, p):
    counts, visible, worths = list(TWO_AWAY), [0] * 33, worths_for(s)
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), ValueError,
                [counts, visible, worths])


@case("solver")
def points_fewer_worths(k, s, p):
    counts, visible, worths = list(TWO_AWAY), [0] * 34, worths_for(s)[:-1]
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), ValueError,
                [counts, visible, worths])


@case("solver")
def points_more_worths(k, s, p):
    counts, visible, worths = list(TWO_AWAY), [0] * 34, worths_for(s) + [1.0]
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), ValueError,
                [counts, visible, worths])


@case("solver")
def points_too_many_seen(k, s, p):
    counts, visible, worths = list(TWO_AWAY), [4] + [0] * 33, worths_for(s)
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), ValueError,
                [counts, visible, worths])


@case("solver")
def points_busy_refused_inside(k, s, p):
    inner_counts, inner_visible, inner_worths = list(READY), [0] * 34, [1.0]
    inner = lambda solver: solver.points_curve(inner_counts, 0, 1, inner_visible, inner_worths)
    counts, visible = list(TWO_AWAY), [0] * 34
    worths = CallsBack(worths_for(s), s, inner, escape=False)
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), None,
                [counts, visible, worths, inner_counts, inner_visible, inner_worths], after=worths)


@case("solver")
def points_busy_escapes(k, s, p):
    inner_counts, inner_visible, inner_worths = list(READY), [0] * 34, [1.0]
    inner = lambda solver: solver.points_curve(inner_counts, 0, 1, inner_visible, inner_worths)
    counts, visible = list(TWO_AWAY), [0] * 34
    worths = CallsBack(worths_for(s), s, inner, escape=True)
    return Case(lambda: s.points_curve(counts, 0, DEPTH, visible, worths), RuntimeError,
                [counts, visible, worths, inner_counts, inner_visible, inner_worths], after=worths)


def _constructor_cases():
    cases = []
    for cls in (morvel_native.ShantenKernel, morvel_native.OutlookSolver):
        def ok(k, s, p, cls=cls):
            return Case(lambda: cls(p), None, [p, cls], n=CONSTRUCTIONS)

        def ok_subclass_keyword(k, s, p, cls=cls):
            class Blob(bytes):
                pass

            class Mine(cls):
                pass

            blob = Blob(p)
            return Case(lambda: Mine(payload=blob), None, [blob, Mine, cls], n=CONSTRUCTIONS)

        def bytearray_payload(k, s, p, cls=cls):
            data = bytearray(p)
            return Case(lambda: cls(data), TypeError, [data, cls])

        def missing_payload(k, s, p, cls=cls):
            return Case(lambda: cls(), TypeError, [cls])

        def unknown_keyword(k, s, p, cls=cls):
            return Case(lambda: cls(p, table=p), TypeError, [p, cls])

        def no_magic(k, s, p, cls=cls):
            data = bytes([77, 83, 66])
            return Case(lambda: cls(data), ValueError, [data, cls])

        def wrong_length(k, s, p, cls=cls):
            data = p[:-1]
            return Case(lambda: cls(data), ValueError, [data, cls])

        def unknown_class(k, s, p, cls=cls):
            # Refused only after the tables are copied, so a lost copy on this path shows.
            data = build([bytes([i] * 10) for i in range(3)], default=3)
            return Case(lambda: cls(data), ValueError, [data, cls], n=CONSTRUCTIONS)

        for f in (ok, ok_subclass_keyword, bytearray_payload, missing_payload, unknown_keyword,
                  no_magic, wrong_length, unknown_class):
            cases.append(pytest.param(f, id=f"{cls.__name__}-{f.__name__}"))
    return cases


@pytest.fixture(scope="module")
def solver(payload):
    return morvel_native.OutlookSolver(payload)


def _run(case, times):
    call, raises = case.call, case.raises
    if raises is None:
        for _ in range(times):
            call()
        return
    for _ in range(times):
        try:
            call()
        except raises:
            pass
        else:
            pytest.fail(f"expected {raises.__name__}")


@pytest.mark.parametrize(
    "make",
    CASES["kernel"] + CASES["solver"] + _constructor_cases(),
)
def test_repeated_calls_keep_counts_and_memory(kernel, solver, payload, make):
    case = make(kernel, solver, payload)
    if case.raises is not None:
        # The loop only catches the expected type; check it is exactly that type once.
        with pytest.raises(case.raises) as err:
            case.call()
        assert type(err.value) is case.raises
        del err
    # The first calls fill the solver's caches, the interpreter's free lists and type caches.
    _run(case, CONSTRUCTION_WARMUP if case.n == CONSTRUCTIONS else WARMUP)
    # Another thread of the test process (the test runner's own messages among them) may
    # allocate while a loop is measured; a leak grows every loop, so the first of up to three
    # that stays within the bounds clears the call, and the last one's figures are reported.
    runs = 0
    for _ in range(3):
        # Earlier tests' garbage (classes deriving from the tracked types) goes first.
        before = Snapshot()
        refs = [sys.getrefcount(obj) for obj in case.tracked]
        _run(case, case.n)
        runs += 1
        after = Snapshot()
        assert [sys.getrefcount(obj) for obj in case.tracked] == refs
        within = after.blocks - before.blocks < blocks_bound(case.n)
        if not SANITIZED:
            within = within and (before.heap is None or after.heap - before.heap < heap_bound(case.n))
            within = within and after.rss - before.rss < RSS_BOUND
        if within:
            break
    assert after.blocks - before.blocks < blocks_bound(case.n)
    if not SANITIZED:
        if before.heap is not None:
            assert after.heap - before.heap < heap_bound(case.n)
        assert after.rss - before.rss < RSS_BOUND
    if case.after is not None:
        # Every call really went through the refused inner call.
        assert case.after.refusals == WARMUP + runs * case.n + (case.raises is not None)


def test_results_are_owned_by_the_caller_alone(kernel, solver):
    # Indexing hands sys.getrefcount a temporary, so 2 means "held by its container alone"
    # (or, for the result itself, by this frame's name alone).
    counts = list(TWO_AWAY)
    probe = kernel.probe_shantens(counts, 0, 1)
    assert sys.getrefcount(probe) == 2
    solved = solver.solve(counts, 0, DEPTH, [0] * 34)
    assert sys.getrefcount(solved) == 2
    assert [sys.getrefcount(solved[c]) for c in (0, 1)] == [2, 2]
    assert {sys.getrefcount(solved[c][i]) for c in (0, 1) for i in range(DEPTH + 1)} == {2}
    entries = solver.pricing_entries(counts, 0, DEPTH)
    assert sys.getrefcount(entries) == 2
    assert {sys.getrefcount(entries[i]) for i in range(len(entries))} == {2}
    assert {sys.getrefcount(entries[i][0]) for i in range(len(entries))} == {2}
    worths = [float(100 + i) for i in range(len(entries))]
    points = solver.points_curve(counts, 0, DEPTH, [0] * 34, worths)
    assert sys.getrefcount(points) == 2
    assert {sys.getrefcount(points[i]) for i in range(DEPTH + 1)} == {2}


@pytest.mark.parametrize("cls", [morvel_native.ShantenKernel, morvel_native.OutlookSolver])
def test_subclass_instances_in_cycles_are_collected(payload, cls):
    class Mine(cls):
        pass

    type_refs = sys.getrefcount(Mine)
    watchers = []
    for _ in range(20):
        obj = Mine(payload)
        obj.me = obj
        watchers.append(weakref.ref(obj))
        del obj
    gc.collect()
    assert all(w() is None for w in watchers)
    assert sys.getrefcount(Mine) == type_refs


def deal(rng, wall, n=13):
    tiles = list(wall)
    rng.shuffle(tiles)
    counts = [0] * 34
    for t in tiles[:n]:
        counts[t] += 1
    return counts


WALL = [k for k in range(34) for _ in range(4)]

# Distinct resting hands per round; one round (about 93 expansions and several graphs per
# hand at one draw, more with a beam or two draws) alone pushes every cache past its bound
# several times over, so later rounds only replace entries.
ROUND = 4000
ROUNDS = 3
FOUR_AWAY_PER_ROUND = 30
# Resident growth allowed from the end of the first round to the end of the last. Full caches
# take about 50 MiB here; caches that kept every entry (or the keys of dropped entries) would
# add a multiple of that over two more rounds.
LATER_ROUNDS_BOUND = 8 * MIB
# What may stay resident once the solver is gone: allocator fragmentation, never the caches.
DROPPED_FLOOR = 4 * MIB
DROPPED_HEAP_BOUND = 1 * MIB


def _round(solver, hands, fours, visible):
    for i, h in enumerate(hands):
        solver.solve(h, 0, 1, visible)
        solver.solve(h, 0, 1, visible, beam=2)  # the acceptance cache fills only with a beam
        if i % 4 == 0:
            solver.solve(h, 0, 2, visible, beam=3)
    for h in fours:
        solver.solve(h, 0, 17, visible)
        solver.solve(h, 0, 17, visible, beam=2)


@pytest.mark.skipif(SANITIZED, reason="resident memory means nothing under AddressSanitizer")
def test_caches_stay_bounded_and_leave_with_the_solver(kernel, payload):
    rng = random.Random(20240611)
    seen, hands = set(), []
    while len(hands) < ROUND * ROUNDS:
        h = deal(rng, WALL)
        if tuple(h) not in seen:
            seen.add(tuple(h))
            hands.append(h)
    fours = []
    while len(fours) < FOUR_AWAY_PER_ROUND * ROUNDS:
        h = deal(rng, WALL)
        if tuple(h) not in seen and kernel.shanten_counts(h, 0) == 4:
            seen.add(tuple(h))
            fours.append(h)
    visible = [0] * 34

    start = Snapshot()
    solver = morvel_native.OutlookSolver(payload)
    first = solver.solve(hands[0], 0, 2, visible, beam=3)
    _round(solver, hands[:ROUND], fours[:FOUR_AWAY_PER_ROUND], visible)
    filled = Snapshot()
    for r in range(1, ROUNDS):
        _round(solver, hands[r * ROUND:(r + 1) * ROUND],
               fours[r * FOUR_AWAY_PER_ROUND:(r + 1) * FOUR_AWAY_PER_ROUND], visible)
    later = Snapshot()
    # Long evicted by now: rebuilt, it must give the same answer.
    assert solver.solve(hands[0], 0, 2, visible, beam=3) == first

    assert later.rss - filled.rss < LATER_ROUNDS_BOUND, (
        f"caches full at {(filled.rss - start.rss) / MIB:.1f} MiB, "
        f"then grew {(later.rss - filled.rss) / MIB:.1f} MiB more")

    del solver
    dropped = Snapshot()
    # A quarter of what the full caches took, or the floor when they took little.
    allowed = max(DROPPED_FLOOR, (later.rss - start.rss) // 4)
    assert dropped.rss - start.rss < allowed, (
        f"{(dropped.rss - start.rss) / MIB:.1f} MiB stayed of {(later.rss - start.rss) / MIB:.1f} MiB")
    if start.heap is not None:
        assert dropped.heap - start.heap < DROPPED_HEAP_BOUND
