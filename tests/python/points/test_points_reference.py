"""Expected points, their play's win chance and the best win chance against a brute force over
every draw and every choice, each completion scored with `score()`."""

import functools
import random

import pytest

import morvel_analysis as ma
from reference import points_ref

NO_REDS = ma.ScoringRules(red_fives=(0, 0, 0))


def check(kernel, hand, visible, draws, seat="2z", dora="", melds=(), players=4, riichi=True):
    tiles, seen = ma.parse_tiles(hand), list(ma.parse_tiles(visible).counts)
    for meld in melds:
        seen = [a + b for a, b in zip(seen, ma.parse_meld(meld).counts)]
    closed = all(m.startswith("closed:") for m in melds)

    @functools.lru_cache(maxsize=None)
    def worth(ready, kind):
        return points_ref.completion_worth(ready, kind, seen, melds, seat, dora, riichi and closed, players)

    want = points_ref.curves(kernel, tiles.counts, seen, draws, worth, melds=len(melds), players=players)
    scoring = ma.Scoring(seat_wind=seat, dora=dora, rules=NO_REDS, riichi=riichi)
    got = ma.outlook(hand, melds=list(melds) or 0, draws=draws, visible=visible, players=players, scoring=scoring)
    for s, (expected, chance, best) in enumerate(want):
        assert got.expected_points[s] == pytest.approx(expected, rel=1e-12, abs=1e-12), (hand, s)
        assert got.points_win[s] == pytest.approx(chance, rel=1e-12, abs=1e-15), (hand, s)
        assert got.win[s] == pytest.approx(best, rel=1e-12, abs=1e-15), (hand, s)
        assert got.points[s] == (pytest.approx(expected / chance, rel=1e-12) if chance else 0.0)
    return got


def test_the_smallest_case_where_win_times_mean_overstates_the_points(kernel):
    # The dealer's 1-shanten hand at 2 draws: the play for points wins less often than the play
    # for the win, so win x mean (37.876) is the worth of no play; the truth is 29.760.
    got = check(kernel, "68m123467789p66s", "6s3z", 2, seat="1z", dora="6s")
    assert got.expected_points[2] == pytest.approx(29.7596, abs=1e-4)
    assert got.win[2] * got.points[2] == pytest.approx(37.876, abs=1e-3)


@pytest.mark.parametrize("hand, melds, visible, draws", [
    ("345m678p78s22p", ("234s",), "", 3),       # 6s wins with tanyao, 9s with no yaku: no win
    ("2345m678p78s2p", ("234s",), "9s", 2),     # 1 from ready, open: every choice weighs the yakuless waits
    ("5m2346p12399s", ("closed:1111z",), "", 2),  # a closed kan keeps riichi
])
def test_wins_without_a_yaku_are_no_wins(kernel, hand, melds, visible, draws):
    check(kernel, hand, visible, draws, melds=melds)


def dealt(seed):
    """A seeded resting hand 0 or 1 from ready, a few tiles seen, the first of them the dora
    indicator, and a seat."""
    rng = random.Random(seed)
    analyst = ma.Analyst()
    while True:
        wall = [k for k in range(34) for _ in range(4)]
        rng.shuffle(wall)
        counts = [0] * 34
        for k in wall[:13]:
            counts[k] += 1
        if analyst.shanten(counts) not in (0, 1):
            continue
        seen = [0] * 34
        for k in wall[13:13 + rng.randrange(1, 6)]:
            seen[k] += 1
        return (ma.format_hand(counts), ma.format_hand(seen), ma.tile_name(wall[13]),
                rng.choice(["1z", "2z", "3z"]))


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("draws", [1, 2, 3])
def test_seeded_hands_equal_the_brute_force(kernel, seed, draws):
    hand, visible, dora, seat = dealt(seed)
    if kernel.shanten_counts(ma.parse_hand(hand), 0) == 1 and draws == 3:
        draws = 2  # the brute force scores every ura indicator of every completion: kept small
    check(kernel, hand, visible, draws, seat=seat, dora=dora)


def test_two_dora_indicators_draw_two_ura_indicators_without_replacement(kernel):
    check(kernel, "123m456p789s1135z", "5z6z", 2, dora="5z6z")
