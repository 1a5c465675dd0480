"""Outlook solver: the native curves against the plain reference, bit for bit.

The reference's own checks need only the shanten kernel and always run; every
test that needs the native solver skips until `OutlookSolver` is built.
"""

import random

import pytest

import morvel_native

from reference import outlook_ref as ref
from reference import shanten_ref

parse = shanten_ref.parse_hand
SUITS = "mpsz"
IN_PLAY = {3: ref.kind_table(3), 4: ref.kind_table(4)}
OUT_OF_PLAY_3 = list(range(1, 8))


def fresh_solver(payload):
    if not hasattr(morvel_native, "OutlookSolver"):
        pytest.skip("morvel_native.OutlookSolver is not built yet")
    return morvel_native.OutlookSolver(payload)


@pytest.fixture(scope="module")
def solver(payload):
    return fresh_solver(payload)


@pytest.fixture(params=["reference", "native"])
def solve(request, kernel):
    """solve(counts, melds, max_draws, visible, player_count=4, beam=None) of either side."""
    if request.param == "reference":
        return lambda *a, **kw: ref.solve(kernel, *a, **kw)
    native = request.getfixturevalue("solver")

    def call(*a, **kw):
        ready, win = native.solve(*a, **kw)
        return list(ready), list(win)

    return call


def hand_text(counts):
    out = []
    for s, suit in enumerate(SUITS):
        digits = "".join(str(k - 9 * s + 1) * counts[k] for k in range(9 * s, min(9 * s + 9, 34)))
        if digits:
            out.append(digits + suit)
    return "".join(out)


def first_difference(expected, got):
    """None when equal bit for bit, else (index, expected hex, got hex)."""
    if len(expected) != len(got):
        return ("length", len(expected), len(got))
    for i, (a, b) in enumerate(zip(expected, got)):
        if not isinstance(b, float) or a.hex() != b.hex():
            return (i, a.hex(), b.hex() if isinstance(b, float) else repr(b))
    return None


def with_kind(counts, kind, delta=1):
    counts = list(counts)
    counts[kind] += delta
    return counts


# --- seeded requests ---------------------------------------------------------------

def _complete(rng, table, melds):
    """A complete hand (4 - melds sets and a pair) over the kinds in play."""
    starts = [k for k in table if k < 27 and k % 9 <= 6 and k + 1 in table and k + 2 in table]
    while True:
        counts = [0] * 34
        for _ in range(4 - melds):
            if rng.random() < 0.6:
                k = rng.choice(starts)
                for j in (k, k + 1, k + 2):
                    counts[j] += 1
            else:
                counts[rng.choice(table)] += 3
        counts[rng.choice(table)] += 2
        if max(counts) <= 4:
            return counts


def _swap(rng, counts, table):
    held = [k for k in range(34) if counts[k]]
    counts[rng.choice(held)] -= 1
    counts[rng.choice([k for k in table if counts[k] < 4])] += 1


def _dealt(rng, table, size):
    wall = [k for k in table for _ in range(4)]
    counts = [0] * 34
    for k in rng.sample(wall, size):
        counts[k] += 1
    return counts


def _pairs(rng, table, size):
    counts = [0] * 34
    for k in rng.sample(table, size // 2):
        counts[k] = 2
    while sum(counts) < size:
        counts[rng.choice([k for k in table if counts[k] < 4])] += 1
    return counts


def random_hand(rng, kernel, player_count, melds, target):
    """A resting hand of shanten `target`, tiles from the kinds in play only."""
    table = IN_PLAY[player_count]
    size = 13 - 3 * melds
    while True:
        roll = rng.random()
        if melds == 0 and roll < 0.15:
            counts = _pairs(rng, table, size)
        elif roll < 0.3:
            counts = _dealt(rng, table, size)
        else:
            counts = _complete(rng, table, melds)
            _swap(rng, counts, table)  # 13 - 3m tiles one away from complete
            counts[rng.choice([k for k in range(34) if counts[k]])] -= 1
            for _ in range(target):
                _swap(rng, counts, table)
        if kernel.shanten_counts(counts, melds) == target:
            return counts


def random_visible(rng, counts, player_count, mode):
    visible = [0] * 34
    for k in IN_PLAY[player_count]:
        room = 4 - counts[k]
        if mode == "light" and rng.random() < 0.25:
            visible[k] = rng.randint(0, room)
        elif mode == "heavy" and rng.random() < 0.6:
            visible[k] = room if rng.random() < 0.5 else rng.randint(0, room)
    if player_count == 3:
        for k in OUT_OF_PLAY_3:
            visible[k] = rng.choice((0, 4, rng.randint(0, 255)))
    return visible


def unseen_total(counts, visible, player_count):
    return sum(4 - visible[k] - counts[k] for k in IN_PLAY[player_count])


HANDS_PER_GROUP = 60
GROUPS = [(p, m) for p in (3, 4) for m in (0, 1, 2)]
_requests_cache = {}


def requests(kernel, player_count, melds):
    """Seeded (counts, melds, max_draws, visible, player_count, beam) tuples."""
    key = (player_count, melds)
    if key not in _requests_cache:
        rng = random.Random(f"outlook-{player_count}-{melds}")
        out = []
        for i in range(HANDS_PER_GROUP):
            target = i % 4
            counts = random_hand(rng, kernel, player_count, melds, target)
            visible = random_visible(rng, counts, player_count, rng.choice(("none", "light", "heavy")))
            beam = (None, 1, 3)[rng.randrange(3)]
            # The reference's graphs stay small (a few thousand nodes at most at
            # shanten 3), so draw counts need no cap beyond the pool.
            max_draws = min(rng.randint(0, 12), unseen_total(counts, visible, player_count))
            out.append((counts, melds, max_draws, visible, player_count, beam))
        _requests_cache[key] = out
    return _requests_cache[key]


def describe(req):
    counts, melds, max_draws, visible, player_count, beam = req
    return (
        f"hand={hand_text(counts)} melds={melds} max_draws={max_draws} "
        f"player_count={player_count} beam={beam} visible={visible}"
    )


# --- differential: native against reference ---------------------------------------

def compare(kernel, solver, req):
    counts, melds, max_draws, visible, player_count, beam = req
    expected = ref.solve(kernel, counts, melds, max_draws, visible, player_count, beam)
    got = solver.solve(counts, melds, max_draws, visible, player_count, beam)
    for name, e, g in zip(("ready", "win"), expected, got):
        diff = first_difference(e, list(g))
        if diff is not None:
            return f"{describe(req)}: {name} curve differs at {diff[0]}: reference {diff[1]}, native {diff[2]}"
    return None


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_native_matches_reference_on_seeded_requests(kernel, solver, player_count, melds):
    bad = [m for m in (compare(kernel, solver, r) for r in requests(kernel, player_count, melds)) if m]
    assert not bad, f"{len(bad)} mismatches:\n" + "\n".join(bad[:5])


def test_seeded_requests_reach_the_interesting_cases(kernel):
    # Guards the generator: without these the comparison above proves little.
    seen = set()
    for player_count, melds in GROUPS:
        for req in requests(kernel, player_count, melds):
            counts, melds, max_draws, visible, player_count, beam = req
            s0 = kernel.shanten_counts(counts, melds)
            seen.add(("shanten", s0))
            seen.add(("beam", beam))
            if max_draws > s0:
                seen.add(("win reachable", s0))
            if player_count == 3 and any(visible[k] > 4 for k in OUT_OF_PLAY_3):
                seen.add("large out-of-play visible")
            g, unseen, total = ref.prepared(kernel, counts, melds, max_draws, visible, player_count, beam)
            if any(4 - visible[k] - h[k] < 0 for h in g["nodes"][1:] for k in IN_PLAY[player_count]):
                seen.add("clamped row")
            if beam is not None and max_draws > 0:
                full = ref.graph(kernel, counts, melds, player_count, max_draws, None)
                if len(full["nodes"]) > len(g["nodes"]):
                    seen.add(("beam cuts", beam))
    wanted = {("shanten", s) for s in range(4)} | {("win reachable", s) for s in range(4)}
    wanted |= {("beam", b) for b in (None, 1, 3)} | {("beam cuts", 1), ("beam cuts", 3)}
    wanted |= {"large out-of-play visible", "clamped row"}
    assert wanted <= seen, wanted - seen


LONG_CASES = [
    # Many draws, where the values climb towards 1, over open and heavily seen walls.
    ("179m12249p456s17z", 0, 4, None),
    ("2377m456p1237s14z", 0, 3, 2),
    ("18m5557p2566s", 1, 4, None),
    ("4567p356777s267z", 0, 3, None),
]


@pytest.mark.parametrize("text,melds,player_count,beam", LONG_CASES)
def test_native_matches_reference_over_many_draws(kernel, solver, text, melds, player_count, beam):
    counts = parse(text)
    rng = random.Random(text)
    for mode in ("none", "heavy"):
        visible = random_visible(rng, counts, player_count, mode)
        max_draws = min(60, unseen_total(counts, visible, player_count))
        req = (counts, melds, max_draws, visible, player_count, beam)
        assert compare(kernel, solver, req) is None


def test_native_matches_reference_across_related_requests(payload, kernel):
    # One hand's landing is the next request's start, at other limits and
    # beams: whatever the native side keeps between calls must not leak.
    solver = fresh_solver(payload)
    rng = random.Random("related")
    bad = []
    for player_count, melds in GROUPS:
        for counts, melds, *_ in requests(kernel, player_count, melds)[2::4][:4]:
            s0 = kernel.shanten_counts(counts, melds)
            plan = [(counts, 1, None), (counts, 1, 1), (counts, s0 + 2, None), (counts, 0, None)]
            g = ref.graph(kernel, counts, melds, player_count, 1, None)
            for hand in g["nodes"][1:4]:
                plan += [(list(hand), 3, None), (list(hand), 3, 1), (list(hand), 1, None)]
            plan += [(counts, 1, None), (counts, s0 + 2, 1)]
            for start, max_draws, beam in plan:
                vis = random_visible(rng, start, player_count, "light")
                req = (start, melds, max_draws, vis, player_count, beam)
                bad.append(compare(kernel, solver, req))
    bad = [b for b in bad if b]
    assert not bad, f"{len(bad)} mismatches:\n" + "\n".join(bad[:5])


def test_native_matches_reference_through_cache_churn(payload, kernel):
    # Enough distinct three-away hands to overflow any modest expansion store;
    # early requests asked again afterwards must still agree.
    solver = fresh_solver(payload)
    rng = random.Random("churn")
    reqs, hands = [], set()
    while len(hands) < 30000:
        player_count, melds = rng.choice(((3, 0), (4, 0), (4, 1)))
        counts = random_hand(rng, kernel, player_count, melds, 3)
        visible = random_visible(rng, counts, player_count, "light")
        reqs.append((counts, melds, 5, visible, player_count, None))
        g = ref.graph(kernel, counts, melds, player_count, 5, None)
        hands.update((h, melds, player_count) for h in g["nodes"])
    again = [(c, m, 7, random_visible(rng, c, p, "heavy"), p, None) for c, m, _, _, p, _ in reqs[:8]]
    bad = [m for m in (compare(kernel, solver, r) for r in reqs + again) if m]
    assert not bad, f"{len(bad)} mismatches:\n" + "\n".join(bad[:5])


# --- refusals -----------------------------------------------------------------------

READY = parse("123m456p789s1112z")  # ready, waiting on 2z
READY3 = parse("99m456p789s11122z")  # ready, kinds in three-player play only
NOTHING = [0] * 34
FIVE_1M = with_kind(parse("1111m23456789p"), 0)  # thirteen tiles, five of one kind


def _visible_at(**kinds):
    visible = [0] * 34
    for k, v in kinds.items():
        visible[int(k[1:])] = v
    return visible


REFUSALS = [
    ("counts_33", (READY[:33], 0, 3, NOTHING), {}, "counts must have 34 entries, got 33"),
    ("counts_35", (READY + [0], 0, 3, NOTHING), {}, "counts must have 34 entries, got 35"),
    ("visible_33", (READY, 0, 3, NOTHING[:33]), {}, "counts must have 34 entries, got 33"),
    ("visible_35", (READY, 0, 3, NOTHING + [0]), {}, "counts must have 34 entries, got 35"),
    ("counts_before_visible", (READY[:33], 0, 3, NOTHING + [0]), {}, "counts must have 34 entries, got 33"),
    ("draws_negative", (READY, 0, -1, NOTHING), {}, "max draws must not be negative, got -1"),
    ("draws_negative_before_player_count", (READY, 0, -1, NOTHING), {"player_count": 5},
     "max draws must not be negative, got -1"),
    ("draws_negative_before_beam", (READY, 0, -1, NOTHING), {"beam": 0}, "max draws must not be negative, got -1"),
    ("beam_zero", (READY, 0, 3, NOTHING), {"beam": 0}, "beam must be at least one, got 0"),
    ("beam_zero_before_player_count", (READY, 0, 3, NOTHING), {"beam": 0, "player_count": 5},
     "beam must be at least one, got 0"),
    ("player_count_5", (READY, 0, 3, NOTHING), {"player_count": 5}, "player count must be 3 or 4, got 5"),
    ("player_count_2", (READY, 0, 3, NOTHING), {"player_count": 2}, "player count must be 3 or 4, got 2"),
    ("player_count_before_hand", (READY[:33] + [1], 0, 3, NOTHING), {"player_count": 0},
     "player count must be 3 or 4, got 0"),
    ("melds_5", (READY, 5, 3, NOTHING), {}, "melds must be zero to four, got 5"),
    ("size_for_melds", (READY, 1, 3, NOTHING), {}, "a hand with 1 melds cannot have 13 concealed tiles"),
    ("size_12", (with_kind(READY, 27, -1), 0, 3, NOTHING), {}, "a hand with 0 melds cannot have 12 concealed tiles"),
    # 14 tiles pass the shanten call; the draw probe is what refuses them.
    ("size_14", (with_kind(READY, 30), 0, 3, NOTHING), {}, "a hand with 0 melds cannot have 15 concealed tiles"),
    ("count_5", (FIVE_1M, 0, 3, NOTHING), {}, "counts beyond the four-copy radix belong to the pure path"),
    ("hand_before_visible", (READY, 1, 3, _visible_at(k0=4)), {}, "a hand with 1 melds cannot have 13 concealed tiles"),
    ("visible_plus_held", (READY, 0, 3, _visible_at(k27=2)), {}, "kind 27 has more copies visible and held than exist"),
    ("first_offending_kind", (READY, 0, 3, _visible_at(k27=2, k1=4)), {},
     "kind 1 has more copies visible and held than exist"),
    ("first_offending_kind_3p", (READY3, 0, 3, _visible_at(k33=1, k27=2, k8=3)), {"player_count": 3},
     "kind 8 has more copies visible and held than exist"),
    ("out_of_play_ignored_3p", (READY3, 0, 3, _visible_at(k27=2, k1=4, k4=200)), {"player_count": 3},
     "kind 27 has more copies visible and held than exist"),
    ("visible_alone_over_4", (READY, 0, 3, _visible_at(k33=5)), {}, "kind 33 has more copies visible and held than exist"),
    ("pool_124", (READY, 0, 124, NOTHING), {}, "only 123 tiles are unseen, fewer than the 124 draws asked for"),
    ("pool_3p", (READY3, 0, 96, NOTHING), {"player_count": 3},
     "only 95 tiles are unseen, fewer than the 96 draws asked for"),
    ("pool_after_visible", (READY, 0, 120, _visible_at(k33=4)), {},
     "only 119 tiles are unseen, fewer than the 120 draws asked for"),
    # Only the low 32 bits reach the graph; the pool check still sees the whole number.
    ("pool_beyond_32_bits", (READY, 0, 2**32 + 2, NOTHING), {},
     "only 123 tiles are unseen, fewer than the 4294967298 draws asked for"),
]


@pytest.mark.parametrize("args,kwargs,message", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals(solve, args, kwargs, message):
    with pytest.raises(ValueError) as info:
        solve(*args, **kwargs)
    assert str(info.value) == message


ACCEPTED = [
    ("pool_123", (READY, 0, 123, NOTHING), {}),
    ("pool_3p_95", (READY3, 0, 95, NOTHING), {"player_count": 3}),
    ("visible_up_to_4", (READY, 0, 5, _visible_at(k27=1, k33=4)), {}),
    ("out_of_play_large_3p", (READY3, 0, 5, _visible_at(k1=255, k7=9)), {"player_count": 3}),
    ("beam_1", (parse("179m12249p456s17z"), 0, 6, NOTHING), {"beam": 1}),
    ("beam_max", (parse("179m12249p456s17z"), 0, 6, NOTHING), {"beam": 2**32 - 1}),
    ("melds_4", (parse("5z"), 4, 7, NOTHING), {}),
]


@pytest.mark.parametrize("args,kwargs", [r[1:] for r in ACCEPTED], ids=[r[0] for r in ACCEPTED])
def test_boundary_requests_pass_and_agree(kernel, solver, args, kwargs):
    expected = ref.solve(kernel, *args, **kwargs)
    got = solver.solve(*args, **kwargs)
    for e, g in zip(expected, got):
        assert first_difference(e, list(g)) is None
    assert len(expected[0]) == args[2] + 1


# --- curve structure, on either side --------------------------------------------------

READY_HANDS = [
    ("123m456p789s1112z", 0),
    ("1133m5577p99s112z", 0),  # seven pairs
    ("19m19p19s1234567z", 0),  # thirteen orphans, thirteen waits
    ("2345m", 3),
    ("5z", 4),
    ("1112345678999m", 0),  # nine waits
]
NOT_READY_HANDS = [
    ("45666m222p22588s", 0),
    ("2377m456p1237s14z", 0),
    ("179m12249p456s17z", 0),
    ("147m258p369s1234z", 0),  # six away
    ("67779m123s22z", 1),
]


def _win_kinds(kernel, counts, melds, player_count):
    return [
        k for k in IN_PLAY[player_count]
        if counts[k] < 4 and kernel.shanten_counts(with_kind(counts, k), melds) == -1
    ]


@pytest.mark.parametrize("text,melds", READY_HANDS + NOT_READY_HANDS)
def test_no_draws(solve, kernel, text, melds):
    counts = parse(text)
    is_ready = kernel.shanten_counts(counts, melds) == 0
    assert solve(counts, melds, 0, NOTHING) == ([1.0 if is_ready else 0.0], [0.0])


READY_CASES = [
    (text, melds, p) for text, melds in READY_HANDS for p in (3, 4)
    if p == 4 or not any(parse(text)[k] for k in OUT_OF_PLAY_3)
]


@pytest.mark.parametrize("text,melds,player_count", READY_CASES)
def test_ready_hand_curves(solve, kernel, text, melds, player_count):
    counts = parse(text)
    visible = random_visible(random.Random(text), counts, player_count, "light")
    waits = _win_kinds(kernel, counts, melds, player_count)
    assert waits
    for k in waits:  # keep a winning tile in the wall
        visible[k] = min(visible[k], 3 - counts[k])
    total = unseen_total(counts, visible, player_count)
    w = sum(4 - visible[k] - counts[k] for k in waits)
    ready, win = solve(counts, melds, 9, visible, player_count)
    assert ready == [1.0] * 10
    assert win[0] == 0.0
    assert win[1] == w / total
    # One node, so the win curve is a geometric tail.
    for s in range(10):
        assert abs(win[s] - (1 - (1 - w / total) ** s)) < 1e-12


@pytest.mark.parametrize("beam", [None, 1])
@pytest.mark.parametrize("text,melds", [("45666m222p22588s", 0), ("67779m123s22z", 1), ("5777m77p6s", 2)])
def test_one_away_ready_curve(solve, kernel, text, melds, beam):
    # Every draw that lowers a one-away hand has a gain-keeping discard, and
    # each landing is ready, so the ready curve is a geometric tail too.
    counts = parse(text)
    assert kernel.shanten_counts(counts, melds) == 1
    visible = random_visible(random.Random(text), counts, 4, "light")
    total = unseen_total(counts, visible, 4)
    a = sum(
        4 - visible[k] - counts[k] for k in range(34)
        if counts[k] < 4 and kernel.shanten_counts(with_kind(counts, k), melds) == 0
    )
    ready, win = solve(counts, melds, 8, visible, beam=beam)
    for s in range(9):
        assert abs(ready[s] - (1 - (1 - a / total) ** s)) < 1e-12
    assert win[1] == 0.0 and win[2] > 0.0


def _check_shape(ready, win, max_draws):
    assert len(ready) == len(win) == max_draws + 1
    assert all(isinstance(x, float) for x in ready + win)
    for s in range(max_draws + 1):
        assert 0.0 <= win[s] <= ready[s] + 1e-12 and ready[s] <= 1.0 + 1e-12
        if s:
            assert ready[s] >= ready[s - 1] - 1e-12 and win[s] >= win[s - 1] - 1e-12


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_curve_shape_on_seeded_requests(solve, kernel, player_count, melds):
    for counts, melds, max_draws, visible, player_count, beam in requests(kernel, player_count, melds)[:20]:
        ready, win = solve(counts, melds, max_draws, visible, player_count, beam)
        _check_shape(ready, win, max_draws)
        s0 = kernel.shanten_counts(counts, melds)
        # Being ready takes at least s0 draws, winning one more.
        assert all(x == 0.0 for x in ready[:s0]) and all(x == 0.0 for x in win[: s0 + 1])


@pytest.mark.parametrize("melds", [0, 1, 2])
def test_out_of_play_visible_changes_nothing(solve, kernel, melds):
    rng = random.Random(f"out-of-play-{melds}")
    for counts, melds, max_draws, visible, _, beam in requests(kernel, 3, melds)[:12]:
        base = solve(counts, melds, max_draws, visible, 3, beam)
        for fill in (lambda: 0, lambda: 255, lambda: rng.randint(0, 255)):
            other = list(visible)
            for k in OUT_OF_PLAY_3:
                other[k] = fill()
            assert solve(counts, melds, max_draws, other, 3, beam) == base


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_draw_limits_agree_on_shared_prefix(solve, kernel, player_count, melds):
    # Entry s reads nodes no deeper than s, so a higher limit leaves it unchanged.
    for counts, melds, max_draws, visible, player_count, beam in requests(kernel, player_count, melds)[:12]:
        longer = min(max_draws + 4, unseen_total(counts, visible, player_count))
        short = solve(counts, melds, max_draws, visible, player_count, beam)
        long = solve(counts, melds, longer, visible, player_count, beam)
        assert long[0][: max_draws + 1] == short[0] and long[1][: max_draws + 1] == short[1]


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_beam_only_removes_choices(solve, kernel, player_count, melds):
    for counts, melds, max_draws, visible, player_count, _ in requests(kernel, player_count, melds)[:12]:
        full = solve(counts, melds, max_draws, visible, player_count, None)
        assert solve(counts, melds, max_draws, visible, player_count, 2**32 - 1) == full
        for beam in (1, 2):
            cut = solve(counts, melds, max_draws, visible, player_count, beam)
            for a, b in zip(cut[0] + cut[1], full[0] + full[1]):
                assert a <= b + 1e-12


# --- the reference's own structure, against the kernel directly -------------------------

def _depths(g):
    depth = {0: 0}
    for i, node_lands in enumerate(g["landings"]):
        for _, ids in node_lands:
            for j in ids:
                assert depth.setdefault(j, depth[i] + 1) == depth[i] + 1
    return depth


def _brute_expansion(kernel, counts, melds, player_count, expandable):
    """Wins and unbeamed landings from shanten_counts alone."""
    table = IN_PLAY[player_count]
    s = kernel.shanten_counts(counts, melds)
    wins, lands = [], []
    for k in table:
        if counts[k] == 4:
            continue
        drawn = with_kind(counts, k)
        v = kernel.shanten_counts(drawn, melds)
        if v == -1:
            wins.append(k)
        elif expandable and v < s:
            hands = [
                tuple(with_kind(drawn, d, -1)) for d in table
                if d != k and drawn[d] and kernel.shanten_counts(with_kind(drawn, d, -1), melds) == v
            ]
            if hands:
                lands.append((k, hands))
    return wins, lands, s


@pytest.mark.parametrize("expandable", [True, False])
@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_reference_expansion_matches_brute_force(kernel, player_count, melds, expandable):
    for counts, *_ in requests(kernel, player_count, melds)[:16]:
        got = ref.expand(kernel, counts, melds, player_count, None, expandable)
        assert got == _brute_expansion(kernel, counts, melds, player_count, expandable)


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_reference_acceptance_matches_brute_force(kernel, player_count, melds):
    for counts, *_ in requests(kernel, player_count, melds)[:16]:
        s = kernel.shanten_counts(counts, melds)
        want = sum(
            4 - counts[e] for e in IN_PLAY[player_count]
            if counts[e] < 4 and kernel.shanten_counts(with_kind(counts, e), melds) < s
        )
        assert ref.acceptance(kernel, tuple(counts), melds, player_count, s) == want


def _scan_cases(kernel):
    """(drawn hand, drawn kind, gained shanten, melds, player count) with several landings."""
    for player_count, melds in GROUPS:
        for counts, *_ in requests(kernel, player_count, melds):
            wins, lands, s = ref.expand(kernel, counts, melds, player_count, None, True)
            for k, hands in lands:
                if len(hands) >= 2:
                    drawn = tuple(with_kind(counts, k))
                    yield drawn, k, kernel.shanten_counts(list(drawn), melds), melds, player_count


@pytest.mark.parametrize("beam", [1, 2, 3])
def test_reference_beam_keeps_highest_acceptance_in_scan_order(kernel, beam):
    ties_at_cut = 0
    for drawn, k, v, melds, player_count in _scan_cases(kernel):
        scan = ref.landings(kernel, drawn, k, v, melds, player_count, None)
        kept = ref.landings(kernel, drawn, k, v, melds, player_count, beam)
        acc = {h: ref.acceptance(kernel, h, melds, player_count, v) for h in scan}
        if len(scan) <= beam:
            assert kept == scan
            continue
        assert len(kept) == beam and len(set(kept)) == beam and set(kept) <= set(scan)
        assert [acc[h] for h in kept] == sorted((acc[h] for h in kept), reverse=True)
        dropped = [h for h in scan if h not in kept]
        assert max(acc[h] for h in dropped) <= acc[kept[-1]]
        # Equal acceptances keep scan order, also across the cut.
        for h in kept:
            for x in scan[: scan.index(h)]:
                if acc[x] == acc[h]:
                    assert x in kept and kept.index(x) < kept.index(h)
        ties_at_cut += any(acc[h] == acc[kept[-1]] for h in dropped)
    assert ties_at_cut > 0


def test_reference_graph_of_ready_hand_is_one_node(kernel):
    counts = parse("123m456p789s1112z")
    g = ref.graph(kernel, counts, 0, 4, 12, None)
    assert g["nodes"] == [tuple(counts)] and g["ready"] == [True] and g["landings"] == [[]]
    assert g["wins"] == [_win_kinds(kernel, counts, 0, 4)]


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_reference_graph_structure(kernel, player_count, melds):
    reunions = 0
    for counts, melds, _, _, player_count, beam in requests(kernel, player_count, melds)[:24]:
        s0 = kernel.shanten_counts(counts, melds)
        for max_draws in sorted({0, 1, s0, 5}):
            g = ref.graph(kernel, counts, melds, player_count, max_draws, beam)
            n = len(g["nodes"])
            assert len(g["ready"]) == len(g["wins"]) == len(g["landings"]) == n
            assert len(set(g["nodes"])) == n and g["nodes"][0] == tuple(counts)
            depth = _depths(g)
            assert sorted(depth) == list(range(n))
            # Ids in order of first appearance: breadth-first numbering.
            order = [j for node_lands in g["landings"] for _, ids in node_lands for j in ids]
            first = list(dict.fromkeys(order))
            assert first == list(range(1, n))
            holders = {}
            for i in range(n):
                hand = list(g["nodes"][i])
                assert kernel.shanten_counts(hand, melds) == s0 - depth[i]
                assert depth[i] <= min(s0, max_draws)
                assert g["ready"][i] == (depth[i] == s0)
                assert g["wins"][i] == (_win_kinds(kernel, hand, melds, player_count) if g["ready"][i] else [])
                ids = [j for _, ids in g["landings"][i] for j in ids]
                assert len(ids) == len(set(ids))
                if depth[i] == max_draws or g["ready"][i]:
                    assert g["landings"][i] == []
                for j in ids:
                    holders.setdefault(j, set()).add(i)
                if player_count == 3:
                    assert not any(hand[k] for k in OUT_OF_PLAY_3)
                    assert not set(g["wins"][i]) & set(OUT_OF_PLAY_3)
                    assert not {k for k, _ in g["landings"][i]} & set(OUT_OF_PLAY_3)
                if beam is not None:
                    assert all(len(ids) <= beam for _, ids in g["landings"][i])
            reunions += any(len(h) > 1 for h in holders.values())
            if beam is not None:
                full = ref.graph(kernel, counts, melds, player_count, max_draws, None)
                assert set(g["nodes"]) <= set(full["nodes"])
    assert reunions > 0


def test_reference_graph_at_depth_limits(kernel):
    two = parse("2377m456p1237s14z")
    assert kernel.shanten_counts(two, 0) == 2
    g = ref.graph(kernel, two, 0, 4, 5, None)
    depth = _depths(g)
    assert max(depth.values()) == 2
    for i, d in depth.items():
        assert (d == 2) == g["ready"][i]
        if d == 2:
            assert g["landings"][i] == [] and g["wins"][i]
    three = parse("179m12249p456s17z")
    assert kernel.shanten_counts(three, 0) == 3
    g = ref.graph(kernel, three, 0, 4, 1, None)
    depth = _depths(g)
    assert set(depth.values()) == {0, 1}
    for i, d in depth.items():
        if d == 1:
            assert g["landings"][i] == [] and g["wins"][i] == [] and not g["ready"][i]


@pytest.mark.parametrize("player_count,melds", GROUPS)
def test_reference_unseen_rows(kernel, player_count, melds):
    clamped = 0
    for counts, melds, max_draws, visible, player_count, beam in requests(kernel, player_count, melds)[:30]:
        g, unseen, total = ref.prepared(kernel, counts, melds, max_draws, visible, player_count, beam)
        assert len(unseen) == len(g["nodes"])
        assert total == sum(unseen[0]) == unseen_total(counts, visible, player_count) >= max_draws
        for hand, row in zip(g["nodes"], unseen):
            for k in range(34):
                if k not in IN_PLAY[player_count]:
                    assert row[k] == 0
                elif hand[k] + visible[k] > 4:
                    clamped += 1
                    assert row[k] == 0
                else:
                    assert row[k] == 4 - hand[k] - visible[k]
    assert clamped > 0
