import inspect

import pytest

import morvel_native
from support.argtypes import Index

READY = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1] + [0] * 15 + [1] + [0] * 6  # 123456789m123p1z
NONE = [0] * 34


@pytest.fixture(scope="module")
def solver(payload):
    return morvel_native.OutlookSolver(payload)


# (call, exception type, exact message or None where the wording is the binding's)
BAD_CALLS = [
    (lambda s: s.pricing_entries(READY, 0), TypeError, None),
    (lambda s: s.pricing_entries(READY, 0, 2.0), TypeError, None),
    (lambda s: s.pricing_entries(READY, 0, 2**63), OverflowError, None),
    (lambda s: s.pricing_entries(READY, 256, 2), OverflowError, None),
    (lambda s: s.pricing_entries(READY, 0, 2, player_count=None), TypeError, None),
    (lambda s: s.pricing_entries(READY, 0, 2, beam=2**32), OverflowError, None),
    (lambda s: s.pricing_entries(READY, 0, 2, visible=NONE), TypeError, None),
    (lambda s: s.points_curve(READY, 0, 2, NONE), TypeError, None),
    (lambda s: s.points_curve(READY, 0, 2, NONE, "8"), TypeError, None),
    (lambda s: s.points_curve(READY, 0, 2, NONE, ["8"]), TypeError, None),
    (lambda s: s.points_curve(READY, 0, 2, NONE, 8.0), TypeError, None),
    (lambda s: s.points_curve(READY, 0, 2, NONE, [8], player_count=None), TypeError, None),
    (lambda s: s.points_curve(READY, 0, 2, NONE, [8], beam=-1), OverflowError, None),
    (lambda s: s.solve(READY, 0, 3), TypeError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, 4, None, 1), TypeError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, players=4), TypeError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, 4, beam=1, player_count=4), TypeError, None),
    (lambda s: s.solve("0" * 34, 0, 3, NONE), TypeError, None),
    (lambda s: s.solve(READY, 0, 3, "0" * 34), TypeError, None),
    (lambda s: s.solve(READY, 0, 3, 7), TypeError, None),
    (lambda s: s.solve(READY + [256], 0, 3, NONE), OverflowError, None),
    (lambda s: s.solve(READY, 0, 3, [-1] + NONE[1:]), OverflowError, None),
    (lambda s: s.solve(READY, -1, 3, NONE), OverflowError, None),
    (lambda s: s.solve(READY, 256, 3, NONE), OverflowError, None),
    (lambda s: s.solve(READY, 0.0, 3, NONE), TypeError, None),
    (lambda s: s.solve(READY, 0, 3.0, NONE), TypeError, None),
    (lambda s: s.solve(READY, 0, 2**63, NONE), OverflowError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, player_count=None), TypeError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, player_count=256), OverflowError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, player_count=-1), OverflowError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, beam=-1), OverflowError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, beam=2**32), OverflowError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, beam=1.0), TypeError, None),
    (lambda s: s.solve(READY, 0, 3, NONE, beam="1"), TypeError, None),
    # Value rules belong to the core.
    (lambda s: s.solve(READY, 0, 3, NONE, beam=0), ValueError, "beam must be at least one, got 0"),
    (lambda s: s.solve(READY, 0, -1, NONE, player_count=5), ValueError,
     "max draws must not be negative, got -1"),
    (lambda s: s.solve(READY, 5, 3, NONE), ValueError, "melds must be zero to four, got 5"),
    (lambda s: s.solve(READY, 1, 3, NONE), ValueError, "a hand with 1 melds cannot have 13 concealed tiles"),
    (lambda s: s.solve(READY[:33], 0, -1, NONE[:33]), ValueError, "counts must have 34 entries, got 33"),
    (lambda s: s.solve(READY, 0, 3, NONE + [0]), ValueError, "counts must have 34 entries, got 35"),
    (lambda s: s.solve(READY, 0, 3, NONE, player_count=5), ValueError, "player count must be 3 or 4, got 5"),
    (lambda s: s.solve(READY, 0, 124, NONE), ValueError,
     "only 123 tiles are unseen, fewer than the 124 draws asked for"),
    (lambda s: s.solve(READY, 0, 2**32 + 1, NONE), ValueError,
     "only 123 tiles are unseen, fewer than the 4294967297 draws asked for"),
    (lambda s: s.solve(READY, 0, 3, [0] * 9 + [4] + [0] * 24), ValueError,
     "kind 9 has more copies visible and held than exist"),
]


@pytest.mark.parametrize("call, kind, message", BAD_CALLS)
def test_bad_calls(solver, call, kind, message):
    with pytest.raises(kind) as err:
        call(solver)
    assert type(err.value) is kind
    if message is not None:
        assert str(err.value) == message
    # Every error leaves the object usable.
    assert solver.solve(READY, 0, 1, NONE) == ([1.0, 1.0], [0.0, 3 / 123])


def test_defaults_and_equivalent_arguments(solver):
    base = solver.solve(READY, 0, 3, NONE)
    assert base == solver.solve(READY, 0, 3, NONE, 4, None)
    assert base == solver.solve(counts=tuple(READY), num_melds=Index(0), max_draws=Index(3),
                                visible=bytes(NONE), player_count=4)
    assert base == solver.solve(bytes(READY), 0, 3, bytearray(NONE), beam=None)
    ready, win = base
    assert type(ready) is list and type(win) is list
    assert all(type(x) is float for x in ready + win)


def test_constructor(payload):
    with pytest.raises(TypeError):
        morvel_native.OutlookSolver(bytearray(payload))
    with pytest.raises(TypeError):
        morvel_native.OutlookSolver()
    with pytest.raises(ValueError, match="^shanten table file lacks its magic prefix$"):
        morvel_native.OutlookSolver(b"")
    assert morvel_native.OutlookSolver(payload=payload).solve(READY, 0, 0, NONE) == ([1.0], [0.0])


def test_receiver_must_be_a_solver(kernel):
    with pytest.raises(TypeError):
        morvel_native.OutlookSolver.solve(kernel, READY, 0, 3, NONE)


class CallsBack:
    """A sequence whose iteration calls back into the solver that converts it."""

    def __init__(self, solver, items, swallow):
        self.solver, self.items, self.swallow = solver, items, swallow
        self.inner = None

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        try:
            self.solver.solve(READY, 0, 1, NONE)
        except RuntimeError as e:
            self.inner = e
            if not self.swallow:
                raise
        return iter(self.items)


def test_reentrant_call_is_refused_and_the_object_stays_usable(payload):
    solver = morvel_native.OutlookSolver(payload)
    swallowing = CallsBack(solver, NONE, swallow=True)
    assert solver.solve(READY, 0, 2, swallowing) == solver.solve(READY, 0, 2, NONE)
    assert isinstance(swallowing.inner, RuntimeError)

    raising = CallsBack(solver, NONE, swallow=False)
    with pytest.raises(RuntimeError):
        solver.solve(READY, 0, 2, raising)
    assert solver.solve(READY, 0, 2, NONE)[0] == [1.0, 1.0, 1.0]


def test_another_solver_is_not_busy(payload):
    first = morvel_native.OutlookSolver(payload)
    second = morvel_native.OutlookSolver(payload)
    other = CallsBack(second, NONE, swallow=True)
    first.solve(READY, 0, 1, other)
    assert other.inner is None


def test_interface_texts():
    cls = morvel_native.OutlookSolver
    assert cls.__name__ == "OutlookSolver" and cls.__module__ == "morvel_native"
    assert str(inspect.signature(cls)) == "(payload)"
    assert cls.__doc__ == (
        "The single-player outlook solver, a native port of `morvel.analysis.ev`.\n"
        "\n"
        "Construct it with the decompressed bytes of `shanten_blocks.bin`. It keeps\n"
        "its own graph and expansion caches, so one long-lived instance should serve\n"
        "a process. Pricing stays with the caller: `pricing_entries` lists the\n"
        "completions a graph can win with, and `points_curve` takes their worths\n"
        "back in the same order."
    )
    assert cls.solve.__text_signature__ == (
        "($self, counts, num_melds, max_draws, visible, player_count=4, beam=None)")
    assert cls.solve.__doc__ == "The ready and win curves for a resting hand, over zero to `max_draws`."
    assert cls.pricing_entries.__text_signature__ == (
        "($self, counts, num_melds, depth, player_count=4, beam=None)")
    assert cls.pricing_entries.__doc__ == (
        "Every completion the hand's graph can win with, as `(counts, kind)` pairs.")
    assert cls.points_curve.__text_signature__ == (
        "($self, counts, num_melds, max_draws, visible, worths, player_count=4, beam=None)")
    assert cls.points_curve.__doc__ == "The points curve, given each pricing entry's worth in entry order."
    own = [name for name in vars(cls) if not name.startswith("__")]
    assert own == ["solve", "pricing_entries", "points_curve"]
