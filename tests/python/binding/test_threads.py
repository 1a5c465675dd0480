"""Threads and re-entrancy: one OutlookSolver admits one call at a time, and nothing else is exclusive.

The module holds the GIL for a whole call except while Python code runs during argument
conversion; the arguments below run such code (and sleep, handing the interpreter to other
threads) so that calls overlap exactly there.
"""

import random
import sys
import threading
import time

import pytest

import morvel_native
from support.argtypes import Seq

BUSY = "this OutlookSolver is in use by another call"
THREADS = 6


def deal(rng, n, wall):
    tiles = list(wall)
    rng.shuffle(tiles)
    counts = [0] * 34
    for t in tiles[:n]:
        counts[t] += 1
    return counts, tiles[n:]


FOUR_PLAYER_WALL = [k for k in range(34) for _ in range(4)]
THREE_PLAYER_WALL = [k for k in range(34) if not 1 <= k <= 7 for _ in range(4)]  # no 2m-8m


class Slow:
    """An item whose conversion lets other threads run."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        time.sleep(0)
        return self.value

    def __float__(self):
        time.sleep(0)
        return float(self.value)


def stops(length):
    # About eight places spread over the sequence, so long worth lists cost no more than counts.
    return range(0, length, max(1, length // 8))


class Yielding(Seq):
    """A sequence that lets other threads run before some of the items it yields."""

    def __iter__(self):
        at = set(stops(len(self.items)))
        for i, item in enumerate(self.items):
            if i in at:
                time.sleep(0)
            yield item


def with_slow_items(items):
    out = list(items)
    for i in stops(len(out)):
        out[i] = Slow(out[i])
    return out


# Ways to hand over a sequence argument: the generic iteration path, and the list and tuple
# paths with some items that run Python code.
CARRIERS = [
    Yielding,
    with_slow_items,
    lambda items: tuple(with_slow_items(items)),
]


@pytest.fixture
def fast_switching():
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        yield
    finally:
        sys.setswitchinterval(saved)


def run_threads(target, count):
    """Runs target(i) on `count` threads started together; returns what any of them raised."""
    start = threading.Barrier(count)
    failures = []

    def body(i):
        try:
            start.wait()
            target(i)
        except BaseException as e:  # whatever it is, the main thread reports it
            failures.append(e)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


class Task:
    """One solver call: plain arguments, and a copy whose sequences run Python code."""

    def __init__(self, method, counts, melds, draws, visible=None, worths=None, players=4, beam=None):
        self.method, self.counts, self.melds, self.draws = method, counts, melds, draws
        self.visible, self.worths, self.players, self.beam = visible, worths, players, beam

    def call(self, solver, carrier=None, slow_scalars=False):
        wrap = carrier or (lambda items: items)
        scalar = Slow if slow_scalars else (lambda v: v)
        args = [wrap(self.counts), scalar(self.melds), scalar(self.draws)]
        if self.method != "pricing_entries":
            args.append(wrap(self.visible))
        if self.method == "points_curve":
            args.append(wrap(self.worths))
        beam = None if self.beam is None else scalar(self.beam)
        return getattr(solver, self.method)(*args, player_count=scalar(self.players), beam=beam)


def make_tasks(payload):
    """Calls on a spread of hands, with the answers of a solver no other call touches."""
    rng = random.Random(7301)
    reference = morvel_native.OutlookSolver(payload)
    kernel = morvel_native.ShantenKernel(payload)
    tasks = []
    wanted = [(4, FOUR_PLAYER_WALL, None)] * 8 + [(3, THREE_PLAYER_WALL, None)] * 3 + \
             [(4, FOUR_PLAYER_WALL, 2)] * 3
    for players, wall, beam in wanted:
        while True:
            counts, rest = deal(rng, 13, wall)
            shanten = kernel.shanten_counts(counts, 0)
            if shanten <= 3:
                break
        visible = [0] * 34
        for t in rest[:rng.randrange(0, 25)]:
            visible[t] += 1
        # Deep enough to win, so every graph has pricing entries.
        draws = shanten + 1 + rng.randrange(0, 2)
        entries = reference.pricing_entries(counts, 0, draws, players, beam)
        # Worths that differ from entry to entry, so a curve priced from the wrong entries shows.
        worths = [1000.0 + 100 * kind + 7 * i for i, (_, kind) in enumerate(entries)]
        tasks.append(Task("solve", counts, 0, draws, visible, players=players, beam=beam))
        tasks.append(Task("pricing_entries", counts, 0, draws, players=players, beam=beam))
        tasks.append(Task("points_curve", counts, 0, draws, visible, worths, players, beam))
    expected = [t.call(reference) for t in tasks]
    return tasks, expected


@pytest.fixture(scope="module")
def tasks(payload):
    return make_tasks(payload)


ROUNDS = 4
# Refusals one call may meet before the test calls the object stuck in the busy state.
PATIENCE = 20_000


def test_one_solver_hammered_by_threads_answers_right_or_refuses(payload, tasks, fast_switching):
    tasks, expected = tasks
    solver = morvel_native.OutlookSolver(payload)
    wrong, odd_errors, stuck = [], [], []
    refusals = [0] * THREADS

    def hammer(i):
        for r in range(ROUNDS):
            for j in range(len(tasks)):
                n = (j + 5 * i + r) % len(tasks)
                carrier = CARRIERS[(n + i + r) % len(CARRIERS)]
                # Asked until admitted, so every call is answered once under contention.
                for _ in range(PATIENCE):
                    try:
                        got = tasks[n].call(solver, carrier, slow_scalars=(n + i) % 2 == 0)
                    except RuntimeError as e:
                        if str(e) != BUSY:
                            odd_errors.append(e)
                        refusals[i] += 1
                        time.sleep(1e-4)  # lets the holder get on
                        continue
                    if got != expected[n]:
                        wrong.append((i, n, got))
                    break
                else:
                    stuck.append((i, n))
                    return

    assert run_threads(hammer, THREADS) == []
    assert stuck == [] and odd_errors == [] and wrong == []
    assert sum(refusals) > 0, "no call ever overlapped another: the test proved nothing"
    assert [t.call(solver) for t in tasks] == expected


def test_separate_solvers_on_separate_threads_agree_with_one_thread(payload, tasks, fast_switching):
    tasks, expected = tasks
    solvers = [morvel_native.OutlookSolver(payload) for _ in range(THREADS)]
    results = [[None] * len(tasks) for _ in range(THREADS)]

    def work(i):
        # Each thread walks the tasks from a different place, so the threads interleave different calls.
        for j in range(len(tasks)):
            n = (j + 7 * i) % len(tasks)
            results[i][n] = tasks[n].call(solvers[i], CARRIERS[(n + i) % len(CARRIERS)], slow_scalars=True)

    # A RuntimeError here would mean one object's call blocked another object.
    assert run_threads(work, THREADS) == []
    for i in range(THREADS):
        assert results[i] == expected, f"thread {i}"


def test_shared_kernel_agrees_with_one_thread(payload, fast_switching):
    kernel = morvel_native.ShantenKernel(payload)
    rng = random.Random(4471)
    calls = []
    for _ in range(60):
        melds = rng.randrange(0, 5)
        resting = 13 - 3 * melds
        for tiles, delta in ((resting, 1), (resting + 1, -1)):
            counts, _ = deal(rng, tiles, FOUR_PLAYER_WALL)
            calls.append((counts, melds, delta))
    expected = [(kernel.shanten_counts(c, m), kernel.probe_shantens(c, m, d)) for c, m, d in calls]
    results = [[None] * len(calls) for _ in range(THREADS)]

    def work(i):
        for j in range(len(calls)):
            n = (j + 11 * i) % len(calls)
            counts, melds, delta = calls[n]
            carrier = CARRIERS[(n + i) % len(CARRIERS)]
            results[i][n] = (kernel.shanten_counts(carrier(counts), Slow(melds)),
                             kernel.probe_shantens(carrier(counts), melds, Slow(delta)))

    assert run_threads(work, THREADS) == []
    for i in range(THREADS):
        assert results[i] == expected, f"thread {i}"


# Re-entrancy within one thread.

READY = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1] + [0] * 15 + [1] + [0] * 6  # 123456789m123p1z
INNER_CALLS = {
    "solve": lambda s: s.solve(READY, 0, 1, [0] * 34),
    "pricing_entries": lambda s: s.pricing_entries(READY, 0, 1),
    "points_curve": lambda s: s.points_curve(READY, 0, 1, [0] * 34, [8000.0]),
}


class Escaped(Exception):
    pass


class Hook:
    """Calls into the solver once from inside argument conversion and records the outcome."""

    def __init__(self, solver, inner, mode):
        self.solver, self.inner, self.mode = solver, inner, mode
        self.seen = []
        self.raised = None

    def __call__(self):
        if self.seen:
            return
        try:
            self.seen.append(self.inner(self.solver))
        except RuntimeError as e:
            self.seen.append(e)
            if self.mode == "escape":
                self.raised = e
                raise
            if self.mode == "replace":
                self.raised = Escaped("raised while the solver converted an argument")
                raise self.raised from e


class HookedSeq(Seq):
    def __init__(self, items, hook):
        super().__init__(items)
        self.hook = hook

    def __iter__(self):
        self.hook()
        return iter(self.items)


class HookedItem:
    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __index__(self):
        self.hook()
        return self.value

    def __float__(self):
        self.hook()
        return float(self.value)


def hand(*kinds):
    counts = [0] * 34
    for k in kinds:
        counts[k] += 1
    return counts


TWO_AWAY = hand(0, 1, 2, 12, 13, 14, 24, 25, 27, 27, 28, 29, 31)
OUTER = {"counts": TWO_AWAY, "num_melds": 0, "max_draws": 2, "visible": [0] * 30 + [1, 1, 0, 2],
         "player_count": 4, "beam": 3}
PARAMETERS = {
    "solve": ["counts", "num_melds", "max_draws", "visible", "player_count", "beam"],
    "pricing_entries": ["counts", "num_melds", "depth", "player_count", "beam"],
    "points_curve": ["counts", "num_melds", "max_draws", "visible", "worths", "player_count", "beam"],
}
# (argument, how it calls back): the whole sequence when iterated, one item of it when
# converted (the middle one, after others were read), or the argument itself when an integer.
PLACES = {
    "solve": [("counts", "iter"), ("counts", "item"), ("visible", "iter"), ("visible", "item"),
              ("num_melds", "scalar"), ("max_draws", "scalar"), ("player_count", "scalar"),
              ("beam", "scalar")],
    "pricing_entries": [("counts", "iter"), ("counts", "item"), ("num_melds", "scalar"),
                        ("depth", "scalar"), ("player_count", "scalar"), ("beam", "scalar")],
    "points_curve": [("counts", "iter"), ("counts", "item"), ("visible", "iter"), ("visible", "item"),
                     ("worths", "iter"), ("worths", "item"), ("num_melds", "scalar"),
                     ("max_draws", "scalar"), ("player_count", "scalar"), ("beam", "scalar")],
}


@pytest.fixture(scope="module")
def reentered(payload):
    """One solver for every re-entrancy case, so each also shows the last left it usable."""
    solver = morvel_native.OutlookSolver(payload)
    clean = morvel_native.OutlookSolver(payload)
    worths = [500.0 + 3 * i for i in range(len(clean.pricing_entries(TWO_AWAY, 0, 2, 4, 3)))]
    values = dict(OUTER, depth=OUTER["max_draws"], worths=worths)
    plain = {name: {p: values[p] for p in params} for name, params in PARAMETERS.items()}
    expected = {name: getattr(clean, name)(**plain[name]) for name in PARAMETERS}
    inner_expected = {name: call(clean) for name, call in INNER_CALLS.items()}
    return solver, plain, expected, inner_expected


@pytest.mark.parametrize("mode", ["swallow", "escape", "replace"])
@pytest.mark.parametrize("inner", list(INNER_CALLS))
@pytest.mark.parametrize(
    "outer, argument, how",
    [(outer, argument, how) for outer, places in PLACES.items() for argument, how in places],
)
def test_reentrant_call_is_refused(reentered, outer, argument, how, inner, mode):
    solver, plain, expected, inner_expected = reentered
    hook = Hook(solver, INNER_CALLS[inner], mode)
    args = dict(plain[outer])
    value = args[argument]
    if how == "iter":
        args[argument] = HookedSeq(value, hook)
    elif how == "item":
        items = list(value)
        items[len(items) // 2] = HookedItem(items[len(items) // 2], hook)
        args[argument] = items
    else:
        args[argument] = HookedItem(value, hook)
    call = getattr(solver, outer)

    if mode == "swallow":
        assert call(**args) == expected[outer]
    else:
        with pytest.raises(Escaped if mode == "replace" else RuntimeError) as err:
            call(**args)
        assert err.value is hook.raised
    assert len(hook.seen) == 1
    assert type(hook.seen[0]) is RuntimeError and str(hook.seen[0]) == BUSY

    assert call(**plain[outer]) == expected[outer]
    assert INNER_CALLS[inner](solver) == inner_expected[inner]
