"""The companion's Tables and Solver: the answers, refusals and texts of morvel_native's
ShantenKernel and OutlookSolver, on one parse of the tables that any number of objects share."""

import gc
import inspect
import random
import sys
import threading

import pytest

import morvel_native
import test_binding
import test_solver_binding
from support.argtypes import Index, Seq
from support.deals import dealt
from morvel_analysis import Analyst, _outlook
from morvel_analysis._outlook import DiscardRanker, InternalFault, Solver, Tables
from morvel_analysis.notation import parse_hand
from test_resources import SANITIZED, Snapshot, blocks_bound, heap_bound, heap_in_use

READY = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1] + [0] * 15 + [1] + [0] * 6  # 123456789m123p1z
NONE = [0] * 34
MIB = 1 << 20


@pytest.fixture(scope="module")
def tables(payload):
    return Tables(payload)


@pytest.fixture(scope="module")
def native_solver(payload):
    return morvel_native.OutlookSolver(payload)


@pytest.fixture(scope="module", params=["bytes", "tables"])
def solver(request, payload, tables):
    return Solver(payload if request.param == "bytes" else tables)


def hexed(value):
    """`value` with every float as its hex text, so that equality is equality to the last bit."""
    if isinstance(value, float):
        return value.hex()
    if isinstance(value, (list, tuple)):
        return type(value)(hexed(v) for v in value)
    return value


def outcome(call, *args, **kwargs):
    try:
        return "returned", hexed(call(*args, **kwargs))
    except Exception as e:
        return type(e), str(e)


def test_the_fault_exception_is_exposed_and_derives_from_base_exception():
    public = sorted(name for name in vars(_outlook) if not name.startswith("__"))
    assert public == ["Cancel", "Cancelled", "DiscardRanker", "InternalFault", "MOST_EXTRA", "ManyHands", "PACKED_PROBE_VALUES", "Pricing", "ScoringError", "Solver", "Tables",
                      "discard_classes", "scan_notation", "score_classes", "score_hand"]
    assert InternalFault.__bases__ == (BaseException,)
    assert not issubclass(InternalFault, Exception)
    assert (InternalFault.__module__, InternalFault.__name__) == ("morvel_analysis._outlook", "InternalFault")
    assert _outlook.ScoringError.__bases__ == (ValueError,)
    assert InternalFault.__doc__ == "A broken internal invariant of the extension; never raised for bad input."
    assert "InternalFault" not in vars(morvel_native)


def kernel_requests(count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        melds = rng.randrange(0, 5)
        counts, _ = dealt(rng, 13 - 3 * melds + rng.randrange(0, 2), rng.choice([3, 4]))
        out.append((counts, melds))
    # Hands the kernel refuses: a wrong total, five copies, a bad meld count.
    out += [(READY[:27] + [2] + READY[28:], 0), ([5] + READY[1:], 0), (READY, 5), (READY, 1)]
    return out


def test_tables_answer_and_refuse_as_the_kernel_does(kernel, tables):
    for counts, melds in kernel_requests(300, 0x7AB1E5):
        assert outcome(tables.shanten_counts, counts, melds) == outcome(kernel.shanten_counts, counts, melds)
        for delta in (-1, 1, 2):
            assert outcome(tables.probe_shantens, counts, melds, delta) == \
                outcome(kernel.probe_shantens, counts, melds, delta)


@pytest.mark.parametrize("call, kind, message", test_binding.BAD_CALLS)
def test_tables_refuse_bad_calls_as_the_kernel_does(kernel, tables, call, kind, message):
    got = outcome(call, tables)
    assert got[0] is kind
    assert got == outcome(call, kernel)


def solver_requests(count, seed, kernel):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        melds = rng.choice([0, 0, 1, 2])
        players = rng.choice([3, 4, 4])
        counts, seen = dealt(rng, 13 - 3 * melds, players)
        beam = rng.choice([None, None, 1, 3])
        if kernel.shanten_counts(counts, melds) > 2 and beam is None:
            continue  # far hands without a beam are slow and add nothing here
        out.append((counts, melds, rng.choice([0, 1, 3, 6]), seen, players, beam))
    return out


def test_solver_answers_as_the_outlook_solver_does(kernel, native_solver, solver):
    for counts, melds, draws, seen, players, beam in solver_requests(40, 0x501BE5, kernel):
        keywords = {"player_count": players, "beam": beam}
        assert outcome(solver.solve, counts, melds, draws, seen, **keywords) == \
            outcome(native_solver.solve, counts, melds, draws, seen, **keywords)
        entries = outcome(solver.pricing_entries, counts, melds, draws, **keywords)
        assert entries == outcome(native_solver.pricing_entries, counts, melds, draws, **keywords)
        worths = [1000.0 + 100 * kind + 7 * i for i, (_, kind) in enumerate(entries[1])]
        assert outcome(solver.points_curve, counts, melds, draws, seen, worths, **keywords) == \
            outcome(native_solver.points_curve, counts, melds, draws, seen, worths, **keywords)


@pytest.mark.parametrize("call, kind, message", test_solver_binding.BAD_CALLS)
def test_solver_refuses_bad_calls_as_the_outlook_solver_does(native_solver, solver, call, kind, message):
    got = outcome(call, solver)
    assert got[0] is kind
    assert got == outcome(call, native_solver)
    assert solver.solve(READY, 0, 1, NONE) == ([1.0, 1.0], [0.0, 3 / 123])


# Constructor arguments: (args, kwargs), given to each pair of classes alike.
CONSTRUCTOR_CALLS = [
    ((), {}),
    ((b"",), {}),
    ((b"MSBT",), {}),
    (("MSBT",), {}),
    ((None,), {}),
    ((bytearray(b"MSBT"),), {}),
    ((memoryview(b"MSBT"),), {}),
    ((b"MSBT", b"MSBT"), {}),
    ((), {"table": b"MSBT"}),
    ((b"MSBT",), {"payload": b"MSBT"}),
    ((), {"payload": b"MSBT"}),
    ((), {"payload": 7}),
]
PAIRS = [(morvel_native.ShantenKernel, Tables), (morvel_native.OutlookSolver, Solver),
         (morvel_native.OutlookSolver, DiscardRanker)]


@pytest.mark.parametrize("native, companion", PAIRS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("args, kwargs", CONSTRUCTOR_CALLS)
def test_constructors_refuse_as_the_native_ones_do(native, companion, args, kwargs):
    expected = outcome(native, *args, **kwargs)
    assert expected[0] in (TypeError, ValueError)
    kind, message = outcome(companion, *args, **kwargs)
    # Binding messages name the class being made.
    assert (kind, message.replace(companion.__name__, native.__name__)) == expected


def test_solver_and_ranker_take_tables_and_tables_take_bytes(payload, tables):
    class Mine(Tables):
        pass

    mine = Mine(payload)
    assert mine.shanten_counts(READY, 0) == 0
    hand = parse_hand("123456789m123p12z")
    own = DiscardRanker(payload).rank(hand, 0, 3, NONE)
    for source in (tables, mine):
        assert Solver(source).solve(READY, 0, 2, NONE) == Solver(payload).solve(READY, 0, 2, NONE)
        assert Solver(payload=source).pricing_entries(READY, 0, 2) == Solver(payload).pricing_entries(READY, 0, 2)
        assert DiscardRanker(source).rank(hand, 0, 3, NONE) == own
        assert DiscardRanker(payload=source).rank(hand, 0, 3, NONE) == own
    # Tables are made from bytes alone, like the kernel.
    for cls in (Tables, morvel_native.ShantenKernel, morvel_native.OutlookSolver):
        with pytest.raises(TypeError) as err:
            cls(tables)
        assert str(err.value) == "payload must be bytes"


def test_objects_outlive_the_tables_they_were_built_from(payload):
    tables = Tables(payload)
    refs = sys.getrefcount(tables)
    solver, ranker = Solver(tables), DiscardRanker(tables)
    # They hold the parsed tables, not the Python object.
    assert sys.getrefcount(tables) == refs
    del tables
    gc.collect()
    assert solver.solve(READY, 0, 1, NONE) == ([1.0, 1.0], [0.0, 3 / 123])
    assert [k for k, _, _ in ranker.rank(parse_hand("123456789m123p12z"), 0, 2, NONE)] == [27, 28]


@pytest.mark.skipif(SANITIZED or heap_in_use() is None, reason="needs glibc's heap counters")
def test_one_table_set_serves_every_object_built_from_it(payload, tables):
    def cost(make, times=3):
        gc.collect()
        before = heap_in_use()
        made = [make() for _ in range(times)]
        gc.collect()
        used = (heap_in_use() - before) / times
        del made
        return used

    own = cost(lambda: Tables(payload))
    assert own > 2 * MIB  # the payload's two index tables alone are 2 MB
    assert cost(lambda: Solver(tables)) < 64 << 10
    assert cost(lambda: DiscardRanker(tables)) < 64 << 10
    # An Analyst's kernel, solver and ranker: one table set, not three.
    assert cost(lambda: Analyst(payload)) < 1.25 * own


# (construction, how many times): a lost table set is megabytes, so few Tables show it.
@pytest.mark.parametrize("make, times", [
    (lambda p, t: Solver(t), 300),
    (lambda p, t: DiscardRanker(payload=t), 300),
    (lambda p, t: Tables(p), 30),
    (lambda p, t: Solver(7), 300),
    (lambda p, t: Solver(t, t), 300),
], ids=["solver", "ranker", "tables", "refused-type", "refused-binding"])
def test_constructions_keep_counts_and_memory(payload, tables, make, times):
    if SANITIZED:
        times = min(times, 30)

    def run():
        for _ in range(times):
            try:
                make(payload, tables)
            except TypeError:
                pass

    run()
    before = Snapshot()
    refs = sys.getrefcount(tables), sys.getrefcount(payload)
    run()
    after = Snapshot()
    assert (sys.getrefcount(tables), sys.getrefcount(payload)) == refs
    assert after.blocks - before.blocks < blocks_bound(times) + 10
    if not SANITIZED and before.heap is not None:
        assert after.heap - before.heap < heap_bound(times)


def test_analyst_builds_its_objects_on_one_tables():
    analyst = Analyst()
    assert type(analyst.kernel) is Tables
    assert type(analyst.solver) is Solver
    assert type(analyst.ranker) is DiscardRanker
    assert analyst.kernel.shanten_counts(READY, 0) == 0


# The twins' shared methods, and what the companion's class adds after them.
NATIVE_TWINS = [(morvel_native.ShantenKernel, Tables, ["shanten_counts", "probe_shantens"], ["regular_shanten"]),
                (morvel_native.OutlookSolver, Solver, ["solve", "pricing_entries", "points_curve"], ["outlook"])]


@pytest.mark.parametrize("native, companion, methods, added", NATIVE_TWINS, ids=lambda c: getattr(c, "__name__", ""))
def test_methods_carry_the_native_texts(native, companion, methods, added):
    assert [name for name in vars(companion) if not name.startswith("__")] == methods + added
    for name in methods:
        ours, theirs = getattr(companion, name), getattr(native, name)
        assert ours.__text_signature__ == theirs.__text_signature__
        assert ours.__doc__ == theirs.__doc__
        assert inspect.signature(ours) == inspect.signature(theirs)
    assert companion.__module__ == "morvel_analysis._outlook"
    assert str(inspect.signature(companion)) == "(payload)"


def test_class_texts():
    assert Tables.__doc__ == (
        "The shanten tables parsed from the shipped table payload, immutable, and\n"
        "shared by every `Solver` and `DiscardRanker` built from them.\n"
        "\n"
        "Construct it with the decompressed bytes of `shanten_blocks.bin`. It answers\n"
        "the shanten questions as `morvel_native.ShantenKernel` does; any number of\n"
        "threads may ask at once."
    )
    assert Solver.__doc__ == (
        "The single-player outlook solver, as `morvel_native.OutlookSolver`, on tables\n"
        "it may share.\n"
        "\n"
        "Construct it with the decompressed bytes of `shanten_blocks.bin`, or with a\n"
        "`Tables`, whose kernel it then shares. It keeps its own graph and expansion\n"
        "caches, so one long-lived instance should serve a thread; a call made while\n"
        "another runs on the same object raises `RuntimeError`."
    )
    assert DiscardRanker.__doc__.endswith(
        "Construct it with the decompressed bytes of `shanten_blocks.bin`, or with a\n"
        "`Tables`, whose kernel it then shares. It keeps the graph of the last hand it\n"
        "ranked, so asking again for the same hand runs only the curves.")


def test_receivers_are_checked(kernel, tables, native_solver, solver):
    with pytest.raises(TypeError):
        Tables.shanten_counts(kernel, READY, 0)
    with pytest.raises(TypeError):
        Tables.probe_shantens(object(), READY, 0, 1)
    with pytest.raises(TypeError):
        Solver.solve(native_solver, READY, 0, 1, NONE)
    with pytest.raises(TypeError):
        morvel_native.OutlookSolver.solve(solver, READY, 0, 1, NONE)


class CallsBack(Seq):
    """A sequence whose iteration first makes `inner`'s call, keeping what it gave or raised."""

    def __init__(self, items, inner):
        super().__init__(items)
        self.inner, self.seen = inner, []

    def __iter__(self):
        self.seen.append(outcome(self.inner))
        return iter(self.items)


def test_only_the_solver_is_busy_during_its_own_call(payload, tables):
    solver, other = Solver(tables), Solver(tables)
    plain = solver.solve(READY, 0, 2, NONE)
    into_self = CallsBack(NONE, lambda: solver.solve(READY, 0, 1, NONE))
    into_other = CallsBack(NONE, lambda: other.solve(READY, 0, 1, NONE))
    into_tables = CallsBack(NONE, lambda: tables.shanten_counts(Seq(READY), 0))
    for visible in (into_self, into_other, into_tables):
        assert solver.solve(READY, 0, 2, visible) == plain
    assert into_self.seen == [(RuntimeError, "this Solver is in use by another call")]
    assert into_other.seen == [("returned", hexed(([1.0, 1.0], [0.0, 3 / 123])))]
    # The tables have no access word: a call from inside one of their own calls is answered.
    nested = CallsBack(READY, lambda: tables.probe_shantens(READY, 0, 1))
    assert tables.shanten_counts(nested, 0) == 0
    assert nested.seen == [("returned", tables.probe_shantens(READY, 0, 1))]


def test_one_tables_serves_a_solver_and_a_ranker_on_two_threads(payload, kernel):
    rng = random.Random(0x7ABE)
    resting = [dealt(rng, 13, 4) for _ in range(30)]
    drawn = [dealt(rng, 14, 4) for _ in range(16)]
    beam = lambda counts: 2 if kernel.shanten_counts(counts, 0) > 1 else None
    native = morvel_native.OutlookSolver(payload)
    reference = DiscardRanker(payload)
    expected_solves = [(kernel.shanten_counts(c, 0), hexed(native.solve(c, 0, 3, s, beam=beam(c))))
                       for c, s in resting]
    expected_ranks = [hexed(reference.rank(c, 0, 6, s, beam=beam(c))) for c, s in drawn]

    tables = Tables(payload)
    solver, ranker = Solver(tables), DiscardRanker(tables)
    start = threading.Barrier(2)
    got = {}
    failures = []

    def solving():
        start.wait()
        got["solves"] = [(tables.shanten_counts(c, 0), hexed(solver.solve(c, 0, 3, s, beam=beam(c))))
                         for _ in range(2) for c, s in resting]

    def ranking():
        start.wait()
        # The ranker lets go of the interpreter lock, so the solver's thread runs meanwhile.
        got["ranks"] = [hexed(ranker.rank(c, 0, 6, s, beam=beam(c))) for _ in range(3) for c, s in drawn]

    def guarded(body):
        try:
            body()
        except BaseException as e:
            failures.append(e)

    threads = [threading.Thread(target=guarded, args=(body,)) for body in (solving, ranking)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert got["solves"] == expected_solves * 2
    assert got["ranks"] == expected_ranks * 3


def test_the_index_protocol_and_sequences_convert_alike(kernel, tables, native_solver, solver):
    for counts in (tuple(READY), bytes(READY), bytearray(READY), Seq(READY), [Index(c) for c in READY]):
        assert tables.shanten_counts(counts, Index(0)) == kernel.shanten_counts(counts, Index(0))
        assert tables.probe_shantens(counts, 0, Index(1)) == kernel.probe_shantens(counts, 0, Index(1))
        assert solver.solve(counts, Index(0), Index(2), Seq(NONE), beam=Index(3)) == \
            native_solver.solve(counts, Index(0), Index(2), Seq(NONE), beam=Index(3))
