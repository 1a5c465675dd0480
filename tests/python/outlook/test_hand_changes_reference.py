"""The hand-changes reference against today's outlook reference: with both options off it is
today's model, and each option only adds choices, so no chance it maximises can fall."""

import random

import pytest

from morvel_analysis.analysis import shared_tables
from morvel_analysis.notation import parse_hand
from reference import hand_changes_ref, outlook_ref


def resting(rng):
    wall = [k for k in range(34) for _ in range(4)]
    rng.shuffle(wall)
    counts = [0] * 34
    for k in wall[:13]:
        counts[k] += 1
    return counts


HANDS = [resting(random.Random(seed)) for seed in range(6)] + [list(parse_hand("123m456p789s1122z"))]


@pytest.mark.parametrize("counts", HANDS, ids=lambda c: "".join(map(str, c)))
def test_with_both_options_off_it_is_todays_model(counts):
    kernel = shared_tables()
    visible = [0] * 34
    for draws in (0, 1, 2):
        ready, win = hand_changes_ref.curves(kernel, counts, 0, draws, visible)
        want_ready, want_win = outlook_ref.solve(kernel, counts, 0, draws, visible)
        assert ready == pytest.approx(want_ready, abs=1e-12)
        assert win == pytest.approx(want_win, abs=1e-12)


def test_with_melds_and_three_players_off_is_todays_model_too():
    kernel = shared_tables()
    counts, visible = list(parse_hand("19m456p78s112z")), [0] * 34
    for melds, players in ((1, 4), (1, 3)):
        got = hand_changes_ref.curves(kernel, counts, melds, 2, visible, players)
        want = outlook_ref.solve(kernel, counts, melds, 2, visible, players)
        assert got[0] == pytest.approx(want[0], abs=1e-12) and got[1] == pytest.approx(want[1], abs=1e-12)


@pytest.mark.parametrize("counts", HANDS[:4], ids=lambda c: "".join(map(str, c)))
def test_each_option_only_adds_choices(counts):
    kernel = shared_tables()
    visible = [0] * 34
    off = hand_changes_ref.curves(kernel, counts, 0, 2, visible)
    keep = hand_changes_ref.curves(kernel, counts, 0, 2, visible, tegawari=True)
    both = hand_changes_ref.curves(kernel, counts, 0, 2, visible, tegawari=True, shanten_down=True)
    for a, b, c in zip(off, keep, both):
        assert all(x <= y + 1e-12 for x, y in zip(a, b))
        assert all(x <= y + 1e-12 for x, y in zip(b, c))


def test_keeping_a_draw_that_widens_the_hand_raises_its_chance_of_being_ready():
    # 1-shanten with a closed wait (13m) beside 46p: keeping a 2m or 5p, and dropping the 1m,
    # makes the draws that follow more likely to ready it.
    kernel = shared_tables()
    counts, visible = list(parse_hand("13m46p456s789s112z")), [0] * 34
    off = hand_changes_ref.curves(kernel, counts, 0, 2, visible)
    keep = hand_changes_ref.curves(kernel, counts, 0, 2, visible, tegawari=True)
    assert keep[0][2] > off[0][2] + 1e-6
