"""Pricing entries and the points curve: the native methods against the plain reference.

The reference's own checks need only the shanten kernel and always run; every
test that needs the native methods skips until `points_curve` is built.
"""

import math
import random
from array import array

import pytest

import morvel_native

from reference import outlook_ref as ref
from reference import shanten_ref
from support.argtypes import Index, Real, Seq
from test_outlook_reference import (
    GROUPS,
    IN_PLAY,
    OUT_OF_PLAY_3,
    hand_text,
    random_hand,
    random_visible,
    unseen_total,
    with_kind,
)

parse = shanten_ref.parse_hand
READY = parse("123m456p789s1112z")  # ready, waiting on 2z alone
ONE_AWAY = parse("45666m222p22588s")
TWO_AWAY = parse("2377m456p1237s14z")
THREE_AWAY = parse("179m12249p456s17z")
NINE = parse("1112345678999m")  # ready on nine kinds: nine entries at any depth
NOTHING = [0] * 34
U32_MAX = 2**32 - 1


def fresh_solver(payload):
    if not hasattr(getattr(morvel_native, "OutlookSolver", None), "points_curve"):
        pytest.skip("OutlookSolver.points_curve is not built yet")
    return morvel_native.OutlookSolver(payload)


@pytest.fixture(scope="module")
def solver(payload):
    return fresh_solver(payload)


class Reference:
    """The reference with the native methods' signatures."""

    def __init__(self, kernel):
        self.kernel = kernel

    def pricing_entries(self, *a, **kw):
        return ref.pricing_entries(self.kernel, *a, **kw)

    def points_curve(self, *a, **kw):
        return ref.points_curve(self.kernel, *a, **kw)

    def solve(self, *a, **kw):
        return ref.solve(self.kernel, *a, **kw)


@pytest.fixture(params=["reference", "native"])
def side(request, kernel):
    if request.param == "reference":
        return Reference(kernel)
    return request.getfixturevalue("solver")


def win_kinds(kernel, counts, melds, player_count=4):
    return [
        k for k in IN_PLAY[player_count]
        if counts[k] < 4 and kernel.shanten_counts(with_kind(counts, k), melds) == -1
    ]


def same_floats(expected, got):
    """None when equal bit for bit (NaN matching NaN), else (index, expected, got)."""
    got = list(got)
    if len(expected) != len(got):
        return ("length", len(expected), len(got))
    for i, (a, b) in enumerate(zip(expected, got)):
        if not isinstance(b, float):
            return (i, a.hex(), repr(b))
        if math.isnan(a) and math.isnan(b):
            continue
        if a.hex() != b.hex():
            return (i, a.hex(), b.hex())
    return None


def close(a, b, rel=1e-12):
    return abs(a - b) <= rel * max(abs(a), abs(b))


# --- seeded requests and worths ------------------------------------------------------

WORTH_MODES = ["zeros", "equal", "positive", "signed", "extreme", "integers", "zero_nodes", "nan"]
POINT_VALUES = (1000, 1300, 2000, 2600, 3900, 5200, 7700, 8000, 12000, 18000, 24000, 32000)


def make_worths(rng, mode, entries):
    n = len(entries)
    if mode == "zeros":
        return [0.0] * n
    if mode == "equal":
        return [rng.choice((1.0, 0.1, 1 / 3, 8000.0))] * n
    if mode == "positive":
        return [rng.uniform(1.0, 48000.0) for _ in range(n)]
    if mode == "signed":
        return [rng.uniform(-12000.0, 12000.0) for _ in range(n)]
    if mode == "extreme":
        pick = (1e300, 1.7e308, -1e300, 1e15, 1e-300, 5e-324, 3e-320, 1.0)
        return [rng.choice(pick) for _ in range(n)]
    if mode == "integers":
        return [rng.choice(POINT_VALUES) for _ in range(n)]
    if mode == "zero_nodes":
        # Whole nodes priced 0 tie with a parent's own 0 while their chance is not 0.
        price = {}
        for hand, _ in entries:
            if hand not in price:
                price[hand] = rng.choice((0.0, -0.0, 0.0, 1000.0, 8000.0))
        return [price[hand] for hand, _ in entries]
    if mode == "nan":
        out = [rng.uniform(1.0, 48000.0) for _ in range(n)]
        for i in rng.sample(range(n), min(n, rng.randint(1, 2))):
            out[i] = math.nan
        return out
    raise AssertionError(mode)


HANDS_PER_GROUP = 40
_cases_cache = {}


def cases(kernel, player_count, melds):
    """[(request, entries, [(mode, worths, reference curve), ...]), ...], seeded.

    A request is (counts, melds, max_draws, visible, player_count, beam); the
    entries are the reference's for depth = max_draws.
    """
    key = (player_count, melds)
    if key not in _cases_cache:
        rng = random.Random(f"pricing-{player_count}-{melds}")
        out = []
        for i in range(HANDS_PER_GROUP):
            counts = random_hand(rng, kernel, player_count, melds, i % 4)
            visible = random_visible(rng, counts, player_count, rng.choice(("none", "light", "heavy")))
            beam = (None, 1, 3)[rng.randrange(3)]
            max_draws = min(rng.randint(0, 12), unseen_total(counts, visible, player_count))
            req = (counts, melds, max_draws, visible, player_count, beam)
            entries = ref.pricing_entries(kernel, counts, melds, max_draws, player_count, beam)
            prep = ref.prepared(kernel, counts, melds, max_draws, visible, player_count, beam)
            runs = []
            for mode in WORTH_MODES:
                worths = make_worths(rng, mode, entries)
                curve = ref.points_of_prepared(prep, max_draws, ref.convert_worths(worths))
                runs.append((mode, worths, curve))
            out.append((req, entries, runs))
        _cases_cache[key] = out
    return _cases_cache[key]


def describe(req):
    counts, melds, max_draws, visible, player_count, beam = req
    return (
        f"hand={hand_text(counts)} melds={melds} max_draws={max_draws} "
        f"player_count={player_count} beam={beam} visible={visible}"
    )


# --- differential: native against reference ------------------------------------------

@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_native_entries_match_reference(kernel, solver, player_count, melds):
    bad = []
    for req, entries, _ in cases(kernel, player_count, melds):
        counts, melds, depth, _, player_count, beam = req
        got = solver.pricing_entries(counts, melds, depth, player_count, beam)
        shapes_ok = type(got) is list and all(
            type(e) is tuple and len(e) == 2 and type(e[0]) is bytes and type(e[1]) is int for e in got
        )
        if not shapes_ok or got != entries:
            first = next((i for i, (a, b) in enumerate(zip(entries, got)) if a != b), min(len(entries), len(got)))
            bad.append(
                f"{describe(req)}: {len(entries)} reference entries, {len(got)} native, "
                f"first difference at {first}, shapes ok: {shapes_ok}"
            )
    assert not bad, f"{len(bad)} mismatches:\n" + "\n".join(bad[:5])


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_native_points_curve_matches_reference(kernel, solver, player_count, melds):
    bad = []
    for req, _, runs in cases(kernel, player_count, melds):
        counts, melds, max_draws, visible, player_count, beam = req
        for mode, worths, expected in runs:
            got = solver.points_curve(counts, melds, max_draws, visible, worths, player_count, beam)
            diff = same_floats(expected, got)
            if diff is not None:
                bad.append(
                    f"{describe(req)} worths[{mode}]={worths!r}: differs at {diff[0]}: "
                    f"reference {diff[1]}, native {diff[2]}"
                )
    assert not bad, f"{len(bad)} mismatches:\n" + "\n".join(bad[:5])


def test_seeded_cases_reach_the_interesting_cases(kernel):
    # Guards the generators: without these the comparisons above prove little.
    seen = set()
    for player_count, melds in GROUPS:
        for req, entries, runs in cases(kernel, player_count, melds):
            counts, melds, max_draws, visible, player_count, beam = req
            s0 = kernel.shanten_counts(counts, melds)
            seen.add(("beam", beam))
            if entries:
                seen.add(("entries", s0))
            for mode, worths, curve in runs:
                if any(math.isnan(x) for x in curve):
                    seen.add(("nan result", mode))
                if max_draws > s0 and any(x != 0.0 and not math.isnan(x) for x in curve):
                    seen.add(("nonzero", s0, mode))
    wanted = {("beam", b) for b in (None, 1, 3)} | {("entries", s) for s in range(4)}
    wanted |= {("nan result", "nan"), ("nan result", "extreme")}
    # A NaN worth at a ready start always reaches node 0, so that pair is left out.
    wanted |= {("nonzero", s, m) for s in range(4) for m in WORTH_MODES if m != "zeros" and (s, m) != (0, "nan")}
    assert wanted <= seen, sorted(map(str, wanted - seen))


# --- the worked case --------------------------------------------------------------------

def test_ready_hand_worked_case(side, kernel):
    # The formula's own operations in its order, so both sides must match it bit for bit.
    assert win_kinds(kernel, READY, 0) == [28]
    visible = [0] * 34
    for k in (29, 30, 31, 32, 33):
        visible[k] = 4
    visible[0] = 3
    assert unseen_total(READY, visible, 4) == 100 and 4 - visible[28] - READY[28] == 3
    e1, w1 = (8.0 * 3.0 + 0.0 * 97.0) / 100.0, (3.0 + 0.0 * 97.0) / 100.0
    e2, w2 = (8.0 * 3.0 + e1 * 97.0) / 100.0, (3.0 + w1 * 97.0) / 100.0
    expected = [0.0, e1 / w1, e2 / w2]
    assert all(close(a, b) for a, b in zip(expected[1:], (8.0, 8.0)))
    assert side.pricing_entries(READY, 0, 2) == [(bytes(READY), 28)]
    assert same_floats(expected, side.points_curve(READY, 0, 2, visible, [8])) is None


# --- points curve, on either side ---------------------------------------------------------

RICH_READY = [("1112345678999m", 0), ("19m19p19s1234567z", 0), ("2345678m", 2), ("2345m", 3)]


@pytest.mark.parametrize("text,melds", RICH_READY)
def test_ready_hand_is_the_weighted_mean_of_its_worths(side, kernel, text, melds):
    # One node: every draw count gives sum(w * n) / sum(n), which pairs the
    # worth at each position with that position's kind.
    counts = parse(text)
    waits = win_kinds(kernel, counts, melds)
    assert len(waits) >= 2
    entries = side.pricing_entries(counts, melds, 6)
    assert [k for _, k in entries] == waits and {h for h, _ in entries} == {bytes(counts)}
    visible = [0] * 34
    for i, k in enumerate(waits):
        visible[k] = i % (4 - counts[k])  # unequal unseen counts per kind
    n = [4 - visible[k] - counts[k] for k in waits]
    worths = [1000.0 * (i + 1) for i in range(len(waits))]
    mean = sum(w * c for w, c in zip(worths, n)) / sum(n)
    curve = side.points_curve(counts, melds, 6, visible, worths)
    assert curve[0] == 0.0 and all(close(x, mean) for x in curve[1:])
    assert not close(mean, sum(worths) / len(worths))


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_equal_worths_give_that_worth_wherever_a_win_is_possible(side, kernel, player_count, melds):
    for (counts, melds, max_draws, visible, player_count, beam), entries, _ in cases(kernel, player_count, melds)[:16]:
        c = 3900.0
        curve = side.points_curve(counts, melds, max_draws, visible, [c] * len(entries), player_count, beam)
        _, win = side.solve(counts, melds, max_draws, visible, player_count, beam)
        for x, p in zip(curve, win):
            assert x == 0.0 if p == 0.0 else close(x, c)


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_reference_chance_under_equal_worths_is_the_win_curve(kernel, player_count, melds):
    # With one worth everywhere, choosing by worth is choosing by chance.
    for (counts, melds, max_draws, visible, player_count, beam), entries, _ in cases(kernel, player_count, melds):
        prep = ref.prepared(kernel, counts, melds, max_draws, visible, player_count, beam)
        node_worths = ref.split_worths(prep[0], [2.5] * len(entries))
        steps = ref.points_iteration(*prep, node_worths, max_draws)
        _, win = ref.solve(kernel, counts, melds, max_draws, visible, player_count, beam)
        assert [0.0] + [w for _, w in steps] == pytest.approx(win, rel=1e-12, abs=1e-15)


def _priced_node_cases(kernel):
    for player_count, melds in GROUPS:
        for (counts, melds, max_draws, visible, player_count, beam), entries, _ in cases(kernel, player_count, melds):
            hands = list(dict.fromkeys(h for h, _ in entries))
            s0 = kernel.shanten_counts(counts, melds)
            if s0 >= 1 and max_draws > s0 and len(hands) >= 2:
                yield (counts, melds, max_draws, visible, player_count, beam), entries, hands


def test_one_priced_node_gives_its_worth(side, kernel):
    # Zero-worth nodes tie with a parent's own zero and must never be chosen,
    # so the chance counts only wins at the priced node.
    checked = 0
    for req, entries, hands in _priced_node_cases(kernel):
        counts, melds, max_draws, visible, player_count, beam = req
        priced = hands[len(hands) // 2]
        worths = [5000.0 if h == priced else 0.0 for h, _ in entries]
        curve = side.points_curve(counts, melds, max_draws, visible, worths, player_count, beam)
        assert all(x == 0.0 or close(x, 5000.0) for x in curve), describe(req)
        checked += any(x != 0.0 for x in curve)
    assert checked >= 10


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_negative_worths_never_tempt_a_hand_that_is_not_ready(side, kernel, player_count, melds):
    for (counts, melds, max_draws, visible, player_count, beam), entries, _ in cases(kernel, player_count, melds)[:16]:
        worths = [-1000.0 - i for i in range(len(entries))]
        curve = side.points_curve(counts, melds, max_draws, visible, worths, player_count, beam)
        if kernel.shanten_counts(counts, melds) > 0:
            assert curve == [0.0] * (max_draws + 1)
        else:
            # A ready start has nothing to choose: its wins count whatever they are worth.
            _, win = side.solve(counts, melds, max_draws, visible, player_count, beam)
            for x, p in zip(curve, win):
                assert x == 0.0 if p == 0.0 else -1000.0 - len(entries) < x < -999.0


def test_nan_worths_are_never_landed_on(side, kernel):
    # NaN compares false, so a NaN-priced node is passed over exactly like one
    # priced far below zero, whose worth is always below a parent's own.
    checked = 0
    for req, entries, hands in _priced_node_cases(kernel):
        counts, melds, max_draws, visible, player_count, beam = req
        poisoned = hands[0]
        curves = []
        for bad in (math.nan, -1e300):
            worths = [bad if h == poisoned else 100.0 + 10.0 * (i % 7) for i, (h, _) in enumerate(entries)]
            curves.append(side.points_curve(counts, melds, max_draws, visible, worths, player_count, beam))
        assert same_floats(curves[1], curves[0]) is None and not any(map(math.isnan, curves[0])), describe(req)
        checked += any(x != 0.0 for x in curves[0])
    assert checked >= 10


@pytest.mark.parametrize("hidden", [True, False])
def test_nan_worth_at_a_ready_start(side, hidden):
    # The win chance is never NaN, so the curve is NaN exactly where it is not 0.0.
    visible = [0] * 34
    if hidden:
        for k in range(9):
            visible[k] = 4 - NINE[k]
    worths = [1000.0] * 4 + [math.nan] + [1000.0] * 4
    curve = side.points_curve(NINE, 0, 4, visible, worths)
    assert curve[0] == 0.0
    assert all(x == 0.0 for x in curve[1:]) if hidden else all(math.isnan(x) for x in curve[1:])


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_longer_limit_keeps_the_shorter_curve(side, kernel, player_count, melds):
    # Breadth-first ids make the shorter graph's entries a prefix of the
    # longer one's, and entry s reads nodes no deeper than s.
    rng = random.Random(f"prefix-{player_count}-{melds}")
    for (counts, melds, max_draws, visible, player_count, beam), short, _ in cases(kernel, player_count, melds)[:12]:
        longer = min(max_draws + 3, unseen_total(counts, visible, player_count))
        long_entries = side.pricing_entries(counts, melds, longer, player_count, beam)
        assert long_entries[: len(short)] == short
        worths = [rng.uniform(-100.0, 9000.0) for _ in long_entries]
        a = side.points_curve(counts, melds, max_draws, visible, worths[: len(short)], player_count, beam)
        b = side.points_curve(counts, melds, longer, visible, worths, player_count, beam)
        assert same_floats(a, b[: max_draws + 1]) is None


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_no_win_within_the_draws_means_zeros(side, kernel, player_count, melds):
    for (counts, melds, max_draws, visible, player_count, beam), entries, runs in cases(kernel, player_count, melds)[:20]:
        s0 = kernel.shanten_counts(counts, melds)
        if max_draws < s0:
            assert entries == []
        worths = dict((mode, w) for mode, w, _ in runs)["positive"]
        curve = side.points_curve(counts, melds, max_draws, visible, worths, player_count, beam)
        assert all(x == 0.0 for x in curve[: s0 + 1])


# --- pricing entries, on either side ---------------------------------------------------------

ENTRY_REFUSALS = [
    ("counts_33", (READY[:33], 0, 3), {}, "counts must have 34 entries, got 33"),
    ("counts_35", (READY + [0], 0, 3), {}, "counts must have 34 entries, got 35"),
    ("counts_before_depth", (READY[:33], 0, -1), {"beam": 0}, "counts must have 34 entries, got 33"),
    ("depth_negative", (READY, 0, -1), {}, "max draws must not be negative, got -1"),
    ("depth_before_beam", (READY, 0, -1), {"beam": 0, "player_count": 5}, "max draws must not be negative, got -1"),
    ("depth_min", (READY, 0, -(2**63)), {}, f"max draws must not be negative, got {-(2**63)}"),
    ("beam_zero", (READY, 0, 3), {"beam": 0}, "beam must be at least one, got 0"),
    ("beam_before_player_count", (READY, 0, 3), {"beam": 0, "player_count": 5}, "beam must be at least one, got 0"),
    ("player_count_5", (READY, 0, 3), {"player_count": 5}, "player count must be 3 or 4, got 5"),
    ("player_count_0_depth_0", (THREE_AWAY, 0, 0), {"player_count": 0}, "player count must be 3 or 4, got 0"),
    ("melds_5", (READY, 5, 3), {}, "melds must be zero to four, got 5"),
    ("size_for_melds", (READY, 1, 3), {}, "a hand with 1 melds cannot have 13 concealed tiles"),
    # The graph build asks the kernel about the start hand before taking the kind table.
    ("kernel_before_player_count", (READY, 5, 3), {"player_count": 5}, "melds must be zero to four, got 5"),
]


@pytest.mark.parametrize("args,kwargs,message", [r[1:] for r in ENTRY_REFUSALS], ids=[r[0] for r in ENTRY_REFUSALS])
def test_entry_refusals(side, args, kwargs, message):
    with pytest.raises(ValueError) as info:
        side.pricing_entries(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("text,melds,player_count", [
    ("123m456p789s1112z", 0, 4), ("1112345678999m", 0, 4), ("19m19p19s1234567z", 0, 4),
    ("99m456p789s11122z", 0, 3), ("19m19p19s1234567z", 0, 3), ("5z", 4, 4),
])
def test_depth_zero_lists_the_start_hand_wins(side, kernel, text, melds, player_count):
    counts = parse(text)
    expected = [(bytes(counts), k) for k in win_kinds(kernel, counts, melds, player_count)]
    assert expected
    for form in (counts, tuple(counts), bytes(counts)):
        got = side.pricing_entries(form, melds, 0, player_count)
        assert got == expected
        assert all(type(h) is bytes and len(h) == 34 and type(k) is int for h, k in got)


@pytest.mark.parametrize("counts,melds", [(ONE_AWAY, 0), (TWO_AWAY, 0), (THREE_AWAY, 0), (parse("67779m123s22z"), 1)])
def test_entries_need_the_depth_of_the_shanten(side, kernel, counts, melds):
    s0 = kernel.shanten_counts(counts, melds)
    beam = 1 if s0 == 3 else None
    for depth in range(s0):
        assert side.pricing_entries(counts, melds, depth, beam=beam) == []
    full = side.pricing_entries(counts, melds, s0, beam=beam)
    assert full and len(set(full)) == len(full)
    assert side.pricing_entries(counts, melds, s0 + 3, beam=beam) == full
    for hand, k in full:
        hand = list(hand)
        assert sum(hand) == 13 - 3 * melds and kernel.shanten_counts(hand, melds) == 0
        assert hand[k] < 4 and kernel.shanten_counts(with_kind(hand, k), melds) == -1
    # Node order, then ascending kind within a node.
    for (h1, k1), (h2, k2) in zip(full, full[1:]):
        assert h1 != h2 or k1 < k2


@pytest.mark.parametrize("melds", [0, 1, 2])
def test_three_players_never_name_the_missing_kinds(side, kernel, melds):
    named = 0
    for (counts, melds, depth, _, _, beam), _, _ in cases(kernel, 3, melds)[:20]:
        for hand, k in side.pricing_entries(counts, melds, max(depth, 4), 3, beam):
            assert k not in OUT_OF_PLAY_3 and not any(hand[j] for j in OUT_OF_PLAY_3)
            named += 1
    assert named > 0


@pytest.mark.parametrize("depth", [2**32, 2**32 + 2, 2**40, 2**63 - 1])
def test_depth_beyond_32_bits_saturates(side, kernel, depth):
    assert kernel.shanten_counts(THREE_AWAY, 0) == 3
    top = side.pricing_entries(THREE_AWAY, 0, U32_MAX, beam=1)
    assert top and side.pricing_entries(THREE_AWAY, 0, 0, beam=1) == []
    assert side.pricing_entries(THREE_AWAY, 0, depth, beam=1) == top


def test_draws_beyond_32_bits_fail_the_pool_before_the_worth_count(side):
    message = "only 123 tiles are unseen, fewer than the 4294967298 draws asked for"
    with pytest.raises(ValueError) as info:
        side.points_curve(THREE_AWAY, 0, 2**32 + 2, NOTHING, [], beam=1)
    assert str(info.value) == message


# --- worth count ---------------------------------------------------------------------------

@pytest.mark.parametrize("counts,melds,max_draws", [
    (READY, 0, 0), (READY, 0, 5), (parse("1112345678999m"), 0, 0),
    (ONE_AWAY, 0, 0), (ONE_AWAY, 0, 1), (ONE_AWAY, 0, 4),
    (TWO_AWAY, 0, 1), (TWO_AWAY, 0, 2), (TWO_AWAY, 0, 6), (parse("5777m77p6s"), 2, 3),
])
def test_worth_count_must_match_the_entries(side, kernel, counts, melds, max_draws):
    rng = random.Random(hand_text(counts) + str(max_draws))
    n = len(side.pricing_entries(counts, melds, max_draws))
    s0 = kernel.shanten_counts(counts, melds)
    assert (n == 0) == (max_draws < s0)
    for mode in ("none", "light", "heavy"):
        visible = random_visible(rng, counts, 4, mode)
        worths = [rng.uniform(1.0, 9000.0) for _ in range(n + 1)]
        curve = side.points_curve(counts, melds, max_draws, visible, worths[:n])
        assert len(curve) == max_draws + 1 and curve[0] == 0.0
        if max_draws == 0 or n == 0:
            assert curve == [0.0] * (max_draws + 1)
        with pytest.raises(ValueError, match="^more worths than the graph's pricing entries$"):
            side.points_curve(counts, melds, max_draws, visible, worths)
        if n:
            with pytest.raises(ValueError, match="^fewer worths than the graph's pricing entries$"):
                side.points_curve(counts, melds, max_draws, visible, worths[: n - 1])
            with pytest.raises(ValueError, match="^fewer worths than the graph's pricing entries$"):
                side.points_curve(counts, melds, max_draws, visible, [])


def _visible_at(**kinds):
    visible = [0] * 34
    for k, v in kinds.items():
        visible[int(k[1:])] = v
    return visible


CURVE_REFUSALS = [
    ("counts_33", (READY[:33], 0, 3, NOTHING), {}, "counts must have 34 entries, got 33"),
    ("counts_before_visible", (READY[:33], 0, 3, NOTHING[:33]), {}, "counts must have 34 entries, got 33"),
    ("visible_33", (READY, 0, 3, NOTHING[:33]), {}, "counts must have 34 entries, got 33"),
    ("visible_before_draws", (READY, 0, -1, NOTHING + [0]), {}, "counts must have 34 entries, got 35"),
    ("draws_negative", (READY, 0, -1, NOTHING), {"beam": 0, "player_count": 5}, "max draws must not be negative, got -1"),
    ("beam_zero", (READY, 0, 3, NOTHING), {"beam": 0, "player_count": 5}, "beam must be at least one, got 0"),
    ("player_count_5", (READY, 0, 3, NOTHING), {"player_count": 5}, "player count must be 3 or 4, got 5"),
    ("melds_5", (READY, 5, 3, NOTHING), {}, "melds must be zero to four, got 5"),
    ("size_for_melds", (READY, 1, 3, NOTHING), {}, "a hand with 1 melds cannot have 13 concealed tiles"),
    ("visible_plus_held", (READY, 0, 3, _visible_at(k28=4)), {}, "kind 28 has more copies visible and held than exist"),
    ("pool", (READY, 0, 124, NOTHING), {}, "only 123 tiles are unseen, fewer than the 124 draws asked for"),
]


@pytest.mark.parametrize("worths", [[], [1.0], [1.0] * 300], ids=["none", "one", "many"])
@pytest.mark.parametrize("args,kwargs,message", [r[1:] for r in CURVE_REFUSALS], ids=[r[0] for r in CURVE_REFUSALS])
def test_curve_refusals_come_before_the_worth_count(side, args, kwargs, message, worths):
    counts, melds, max_draws, visible = args
    with pytest.raises(ValueError) as info:
        side.points_curve(counts, melds, max_draws, visible, worths, **kwargs)
    assert str(info.value) == message


# --- worths conversion -----------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    list, tuple, lambda v: range(1, 10), Seq, lambda v: [Index(int(x)) for x in v],
    lambda v: [Real(x) for x in v], lambda v: array("d", v), lambda v: bytes(int(x) for x in v),
    lambda v: [True] + list(v[1:]),
], ids=["list", "tuple", "range", "getitem", "index", "float_method", "array", "bytes", "bool"])
def test_worths_forms_accepted(side, kernel, make):
    plain = [float(i) for i in range(1, 10)]
    visible = _visible_at(k0=1, k4=2, k8=1)
    expected = ref.points_curve(kernel, NINE, 0, 3, visible, plain)
    assert expected[1] > 1.0
    assert same_floats(expected, side.points_curve(NINE, 0, 3, visible, make(plain))) is None


@pytest.mark.parametrize("worths", [
    "123456789", "", ["1"] * 9, [1.0] * 8 + ["1"], [1.0] * 8 + [b"1"], [1.0] * 8 + [None],
    [1.0] * 8 + [1j], (x for x in [1.0] * 9), {1.0, 2.0}, {i: 1.0 for i in range(9)}, 9, None,
], ids=["str", "empty_str", "str_items", "str_item", "bytes_item", "none_item", "complex_item",
        "generator", "set", "dict", "int", "none"])
def test_worths_forms_refused(side, worths):
    with pytest.raises(TypeError):
        side.points_curve(NINE, 0, 3, NOTHING, worths)


def test_worths_are_converted_before_any_check(side):
    with pytest.raises(TypeError):
        side.points_curve(NINE[:33], 0, -1, NOTHING, ["x"])


# --- native only: re-entrancy ------------------------------------------------------------------

class Reentrant:
    """Worths that call `solve` on the solver converting them."""

    def __init__(self, solver, values, swallow, via):
        self.solver, self.values, self.swallow, self.via = solver, list(values), swallow, via
        self.inner = None

    def _poke(self):
        if self.inner is not None:
            return
        try:
            self.solver.solve(READY, 0, 1, NOTHING)
        except RuntimeError as e:
            self.inner = e
            if not self.swallow:
                raise
        else:
            self.inner = AssertionError("the nested call ran")

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        if self.via == "sequence":
            self._poke()
        return self._item(self.values[i])

    def __iter__(self):
        if self.via == "sequence":
            self._poke()
        return iter([self._item(v) for v in self.values])

    def _item(self, v):
        if self.via != "item":
            return v
        outer = self

        class Poking:
            def __float__(self):
                outer._poke()
                return v

        return Poking()


@pytest.mark.parametrize("via", ["sequence", "item"])
@pytest.mark.parametrize("swallow", [True, False])
def test_worths_calling_back_into_the_solver(kernel, payload, via, swallow):
    solver = fresh_solver(payload)
    plain = [float(i) for i in range(1, 10)]
    expected = ref.points_curve(kernel, NINE, 0, 3, NOTHING, plain)
    worths = Reentrant(solver, plain, swallow, via)
    if swallow:
        got = solver.points_curve(NINE, 0, 3, NOTHING, worths)
        assert same_floats(expected, got) is None
    else:
        with pytest.raises(RuntimeError) as info:
            solver.points_curve(NINE, 0, 3, NOTHING, worths)
        assert info.value is worths.inner
    assert isinstance(worths.inner, RuntimeError)
    # Still usable afterwards.
    assert same_floats(expected, solver.points_curve(NINE, 0, 3, NOTHING, plain)) is None
    assert solver.pricing_entries(NINE, 0, 3) == ref.pricing_entries(kernel, NINE, 0, 3)
    assert tuple(map(list, solver.solve(READY, 0, 2, NOTHING))) == ref.solve(kernel, READY, 0, 2, NOTHING)
