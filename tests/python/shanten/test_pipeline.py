"""The solver and the discard ranker are two drivers over one outlook pipeline: they agree on
every answer, refuse the same bad request with the same message, and survive any payload the
constructors accept."""

import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import morvel_native
from morvel_analysis._outlook import DiscardRanker
from morvel_analysis.notation import parse_hand

from support.deals import dealt
from support.rankings import per_discard


def ranked(ranker, counts, melds, draws, visible, players=4, beam=None):
    rows = ranker.rank(counts, melds, draws, visible, player_count=players, beam=beam)
    return [(kind, [x.hex() for x in ready], [x.hex() for x in win]) for kind, ready, win in rows]


@pytest.fixture(scope="module")
def natives(payload):
    return morvel_native.ShantenKernel(payload), morvel_native.OutlookSolver(payload), DiscardRanker(payload)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(seed=st.integers(0, 2**32 - 1), melds=st.sampled_from([0, 0, 1, 2]), players=st.sampled_from([3, 4]),
       draws=st.integers(0, 17), beam=st.sampled_from([None, 1, 2, 3, 5]))
def test_ranking_is_one_solve_per_discard(natives, seed, melds, players, draws, beam):
    kernel, solver, ranker = natives
    counts, seen = dealt(random.Random(seed), 14 - 3 * melds, players)
    if kernel.shanten_counts(counts, melds) > 3 and beam is None:
        beam = 2  # a far hand without a beam takes seconds per solve
    assert ranked(ranker, counts, melds, draws, seen, players, beam) == \
        per_discard(kernel, solver, counts, melds, draws, seen, players, beam)


def nudged(payload, seed, nudges=30):
    """The payload with `nudges` class-vector entries moved by one: accepted by every
    constructor, though its costs no longer lower by exactly one per improving draw."""
    data = bytearray(payload)
    classes = data[4]
    rng = random.Random(seed)
    for _ in range(nudges):
        at = 5 + 10 * rng.randrange(classes) + rng.randrange(10)
        data[at] = max(0, min(255, data[at] + rng.choice((-1, 1))))
    return bytes(data)


# A hand of seed 2's payload once read past the end of a graph: one of its draws made a hand that
# the depth before had made too, and so found landings that belonged to another depth.
NUDGED_HANDS = [
    (2, [0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1], 10),
    (5, [0, 0, 1, 0, 0, 0, 0, 0, 2, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 2, 1], 10),
]


@pytest.mark.parametrize("seed, counts, draws", NUDGED_HANDS)
def test_nudged_tables_rank_as_they_solve(payload, seed, counts, draws):
    data = nudged(payload, seed)
    kernel, solver = morvel_native.ShantenKernel(data), morvel_native.OutlookSolver(data)
    seen = [0] * 34
    assert ranked(DiscardRanker(data), counts, 0, draws, seen) == per_discard(kernel, solver, counts, 0, draws, seen)


def ranks_as_it_solves(kernel, solver, ranker, counts, draws, seen, beam):
    """The ranking is each discard's solve, or refuses with the solve's message."""
    try:
        expected = per_discard(kernel, solver, counts, 0, draws, seen, beam=beam)
    except ValueError as e:
        with pytest.raises(ValueError, match=str(e)):
            ranker.rank(counts, 0, draws, seen, beam=beam)
        return
    assert ranked(ranker, counts, 0, draws, seen, beam=beam) == expected


@pytest.mark.parametrize("seed", range(6))
def test_any_nudged_table_answers_or_refuses(payload, seed):
    data = nudged(payload, seed)
    kernel, solver, ranker = morvel_native.ShantenKernel(data), morvel_native.OutlookSolver(data), DiscardRanker(data)
    rng = random.Random(seed)
    for _ in range(12):
        counts, seen = dealt(rng, 14, 4)
        draws, beam = rng.choice([3, 6, 10]), rng.choice([None, 2])
        if beam is None and kernel.shanten_counts(counts, 0) > 3:
            beam = 2  # a far hand without a beam holds hundreds of megabytes, more when sanitized
        ranks_as_it_solves(kernel, solver, ranker, counts, draws, seen, beam)


def wins_at_once(kernel, counts):
    """Whether a kept discard of a 1-shanten drawn hand wins with one draw: a draw that lowers
    the shanten by two, which only tables whose costs do not fall by one make."""
    for k, v in enumerate(kernel.probe_shantens(counts, 0, -1)):
        if v == 1:
            rest = list(counts)
            rest[k] -= 1
            if -1 in kernel.probe_shantens(rest, 0, 1):
                return True
    return False


@pytest.mark.parametrize("seed, nudges", [(0, 400), (1, 400), (2, 2000)])
def test_nudged_tables_rank_near_hands_as_they_solve(payload, seed, nudges):
    # Near hands are ranked without a graph: as each discard solves, also where a draw gains two.
    data = nudged(payload, seed, nudges=nudges)
    kernel, solver, ranker = morvel_native.ShantenKernel(data), morvel_native.OutlookSolver(data), DiscardRanker(data)
    rng = random.Random(seed)
    near = jumping = 0
    while near < 30:
        counts, seen = dealt(rng, 14, 4)
        if kernel.shanten_counts(counts, 0) != 1:
            continue
        near += 1
        jumping += wins_at_once(kernel, counts)
        draws, beam = rng.choice([1, 3, 10]), rng.choice([None, 1])
        ranks_as_it_solves(kernel, solver, ranker, counts, draws, seen, beam)
    assert jumping, "no kept discard won with one draw"


# Every bad request is written once, as a resting request whose visible tiles hold one 7z; the
# ranker is asked the same question of the drawn hand holding that 7z instead, so the pool and
# every check come out alike.
RESTING = parse_hand("24567889m8p16s12z")
SEVEN = 33


def seen(*pairs):
    visible = [0] * 34
    visible[SEVEN] = 1
    for kind, copies in pairs:
        visible[kind] += copies
    return visible


def drawn_form(counts, visible):
    if len(counts) != 34 or len(visible) != 34:
        return counts, visible
    hand, rest = list(counts), list(visible)
    hand[SEVEN] += 1
    rest[SEVEN] -= 1
    return hand, rest


def five_copies():
    counts = list(RESTING)
    counts[0] += 5  # 1m five times, still 13 tiles: the copy check refuses it, not the size
    for kind in (1, 3, 4, 5, 6):
        counts[kind] -= 1
    return counts


BAD = [  # name, request, message, whether pricing entries (no visible tiles, no pool) have it
    ("short counts", dict(counts=[0] * 33), "counts must have 34 entries, got 33", True),
    ("long visible", dict(visible=[0] * 35), "counts must have 34 entries, got 35", False),
    ("negative draws", dict(draws=-1, players=5), "max draws must not be negative, got -1", True),
    ("zero beam", dict(beam=0), "beam must be at least one, got 0", True),
    ("two players", dict(players=2), "player count must be 3 or 4, got 2", True),
    ("five melds", dict(melds=5), "melds must be zero to four, got 5", True),
    ("five copies", dict(counts=five_copies()), "counts beyond the four-copy radix belong to the pure path", True),
    ("seen and held", dict(visible=seen((7, 3))), "kind 7 has more copies visible and held than exist", False),
    ("too many draws", dict(draws=123), "only 122 tiles are unseen, fewer than the 123 draws asked for", False),
]


REFUSALS = [(entry, bad, message) for _, bad, message, priced in BAD
            for entry in ("solve", "points_curve", "pricing_entries", "rank") if priced or entry != "pricing_entries"]


@pytest.mark.parametrize("entry, bad, message", REFUSALS,
                         ids=[f"{name}-{entry}" for name, _, _, priced in BAD
                              for entry in ("solve", "points_curve", "pricing_entries", "rank")
                              if priced or entry != "pricing_entries"])
def test_every_entry_point_refuses_alike(natives, entry, bad, message):
    _, solver, ranker = natives
    counts, visible = bad.get("counts", RESTING), bad.get("visible", seen())
    melds, draws, players, beam = bad.get("melds", 0), bad.get("draws", 5), bad.get("players", 4), bad.get("beam")
    with pytest.raises(ValueError) as refused:
        if entry == "solve":
            solver.solve(counts, melds, draws, visible, player_count=players, beam=beam)
        elif entry == "points_curve":
            solver.points_curve(counts, melds, draws, visible, [], player_count=players, beam=beam)
        elif entry == "pricing_entries":
            solver.pricing_entries(counts, melds, draws, player_count=players, beam=beam)
        else:
            hand, rest = drawn_form(counts, visible)
            ranker.rank(hand, melds, draws, rest, player_count=players, beam=beam)
    assert str(refused.value) == message


def test_that_table_asks_one_question_of_both(natives):
    kernel, solver, ranker = natives
    hand, visible = drawn_form(RESTING, seen())
    rows = ranked(ranker, hand, 0, 5, visible)
    assert rows == per_discard(kernel, solver, hand, 0, 5, visible)
    # The 7z discard of the drawn request is the resting request itself.
    ready, win = solver.solve(RESTING, 0, 5, seen())
    assert (SEVEN, [x.hex() for x in ready], [x.hex() for x in win]) in rows
