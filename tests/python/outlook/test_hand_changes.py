"""The outlook with hand changes (tegawari, shanten-down) against the brute-force reference:
seeded small cases with each option alone and both, melds, closed kans, three players and
scoring; a ranked discard's outlook is the outlook of the hand it leaves; the beam, progress,
cancelling and the refusals."""

import functools
import random
import threading

import pytest

import morvel_analysis as ma
from morvel_analysis import Analyst, Cancel, Cancelled, HandError
from morvel_analysis.analysis import shared_tables
from reference import hand_changes_ref, points_ref

OPTIONS = [
    dict(tegawari=True),
    dict(shanten_down=True),
    dict(tegawari=True, shanten_down=True),
    dict(tegawari=True, extra=0),
    dict(tegawari=True, shanten_down=True, extra=2),
]
NO_REDS = ma.ScoringRules(red_fives=(0, 0, 0))


def dealt(seed, tiles=13, seen=0, players=4):
    """`tiles` tiles and `seen` visible ones from a seeded wall of the kinds in play."""
    rng = random.Random(seed)
    kinds = points_ref.in_play(players)
    wall = [k for k in kinds for _ in range(4)]
    rng.shuffle(wall)
    counts, visible = [0] * 34, [0] * 34
    for k in wall[:tiles]:
        counts[k] += 1
    for k in wall[tiles:tiles + seen]:
        visible[k] += 1
    return counts, visible


def assert_close(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g == pytest.approx(w, rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: ",".join(f"{k}={v}" for k, v in o.items()))
@pytest.mark.parametrize("seed", range(8))
def test_seeded_hands_equal_the_brute_force(seed, options):
    counts, visible = dealt(seed, seen=seed % 4)
    # The reference's work grows fast with the draws: three only where the choices are fewest.
    draws = 3 if seed == 5 and options == OPTIONS[0] else 2
    want_ready, want_win = hand_changes_ref.curves(shared_tables(), counts, 0, draws, visible, **options)
    got = Analyst().outlook(counts, draws=draws, visible=visible, **options)
    assert_close(got.ready, want_ready)
    assert_close(got.win, want_win)


@pytest.mark.parametrize("hand, melds, players", [
    ("19m456p78s112z", ["777z"], 4),           # open: never declares riichi, may change its wait
    ("3456p78s1z", ["123s", "999m"], 4),
    ("19m456p78s112z", ["closed:7777z"], 4),   # a closed kan keeps the hand closed: riichi fixes it
    ("19m456p789s11223z", [], 3),              # three players: no 2m to 8m among the draws
    ("1456p789s112z", ["999m"], 3),
])
@pytest.mark.parametrize("options", OPTIONS[:3], ids=lambda o: ",".join(o))
def test_melds_closed_kans_and_three_players_equal_the_brute_force(hand, melds, players, options):
    counts = list(ma.parse_tiles(hand).counts)
    visible = [0] * 34
    for meld in melds:
        visible = [a + b for a, b in zip(visible, ma.parse_meld(meld).counts)]
    closed = all(m.startswith("closed:") for m in melds)
    want = hand_changes_ref.curves(shared_tables(), counts, len(melds), 3, visible, players, closed=closed, **options)
    got = Analyst().outlook(hand, melds=melds, draws=3, players=players, **options)
    assert_close(got.ready, want[0])
    assert_close(got.win, want[1])


def test_an_option_changes_the_answer_where_a_kept_draw_helps():
    # A closed wait (13m) beside 46p: keeping a 2m or a 5p and giving up the 1m widens the hand.
    plain = Analyst().outlook("13m46p456s789s112z", draws=6)
    kept = Analyst().outlook("13m46p456s789s112z", draws=6, tegawari=True)
    assert kept.ready[6] > plain.ready[6] + 0.05 and kept.win[6] > plain.win[6]
    # Zero draws look at no draw, one draw can only keep what improves.
    assert kept.ready[:2] == plain.ready[:2] and kept.win[:2] == plain.win[:2]


@pytest.mark.parametrize("options", OPTIONS[:3], ids=lambda o: ",".join(o))
@pytest.mark.parametrize("seed", range(4))
def test_a_ranked_discard_is_the_outlook_of_the_hand_it_leaves(seed, options):
    counts, visible = dealt(100 + seed, tiles=14, seen=3)
    analyst = Analyst()
    ranked = analyst.rank_discards(counts, draws=5, visible=visible, **options)
    assert ranked
    for d in ranked:
        rest, seen = list(counts), list(visible)
        rest[d.kind] -= 1
        seen[d.kind] += 1
        alone = analyst.outlook(rest, draws=5, visible=seen, **options)
        # The same graph of states for the same start: bit for bit.
        assert [x.hex() for x in d.outlook.ready] == [x.hex() for x in alone.ready]
        assert [x.hex() for x in d.outlook.win] == [x.hex() for x in alone.win]
    assert [d.outlook.win[-1] for d in ranked] == sorted((d.outlook.win[-1] for d in ranked), reverse=True)


@pytest.mark.parametrize("hand, melds, visible, dora, options", [
    ("68m123467789p66s", [], "6s3z", "6s", dict(tegawari=True)),
    ("68m123467789p66s", [], "6s3z", "6s", dict(shanten_down=True)),
    ("345m678p78s22p", ["234s"], "", "", dict(tegawari=True, shanten_down=True)),  # yakuless waits: no wins
    ("5m2346p12399s", ["closed:1111z"], "", "", dict(tegawari=True)),
    ("13m46p456s789s112z", [], "9s", "9s", dict(tegawari=True)),
])
def test_points_with_scoring_equal_the_brute_force(hand, melds, visible, dora, options):
    kernel = shared_tables()
    counts = list(ma.parse_tiles(hand).counts)
    seen = list(ma.parse_tiles(visible).counts)
    for meld in melds:
        seen = [a + b for a, b in zip(seen, ma.parse_meld(meld).counts)]
    closed = all(m.startswith("closed:") for m in melds)

    @functools.lru_cache(maxsize=None)
    def worth(ready, kind):
        return points_ref.completion_worth(ready, kind, seen, melds, "2z", dora, closed, 4)

    draws = 2
    want = hand_changes_ref.points(kernel, counts, len(melds), draws, seen, worth, closed=closed, **options)
    scoring = ma.Scoring(seat_wind="2z", dora=dora, rules=NO_REDS)
    got = Analyst().outlook(hand, melds=melds or 0, draws=draws, visible=visible, scoring=scoring, **options)
    for s, (expected, chance, best) in enumerate(want):
        assert got.expected_points[s] == pytest.approx(expected, rel=1e-12, abs=1e-12), s
        assert got.points_win[s] == pytest.approx(chance, rel=1e-12, abs=1e-15), s
        assert got.win[s] == pytest.approx(best, rel=1e-12, abs=1e-15), s


def test_points_with_a_callers_price_equal_the_brute_force():
    _, visible = dealt(7, seen=2)
    counts = list(ma.parse_tiles("23m46p456s789s112z").counts)

    def price(ready, kind):
        return float(1000 + 100 * kind + 10 * sum(ready[:9]))

    want = hand_changes_ref.points(shared_tables(), counts, 0, 3, visible,
                                   lambda ready, kind: price(bytes(ready), kind), tegawari=True, shanten_down=True)
    got = Analyst().outlook(counts, draws=3, visible=visible, price=price, tegawari=True, shanten_down=True)
    for s, (expected, chance, best) in enumerate(want):
        assert got.expected_points[s] == pytest.approx(expected, rel=1e-12, abs=1e-12)
        assert got.points_win[s] == pytest.approx(chance, rel=1e-12, abs=1e-15)
        assert got.win[s] == pytest.approx(best, rel=1e-12, abs=1e-15)


def test_a_ranking_by_points_with_changes_is_each_discards_scored_outlook():
    scoring = ma.Scoring(seat_wind="1z", dora="6s", rules=NO_REDS)
    analyst = Analyst()
    hand, visible = "68m123467789p66s1z", "6s3z"
    ranked = analyst.rank_discards(hand, draws=4, visible=visible, scoring=scoring, order="points", tegawari=True)
    counts = list(ma.parse_tiles(hand).counts)
    for d in ranked:
        rest = list(counts)
        rest[d.kind] -= 1
        alone = analyst.outlook(rest, draws=4, visible=visible + d.tile, scoring=scoring, tegawari=True)
        assert d.outlook.expected_points == alone.expected_points
        assert d.outlook.win == alone.win
    points = [d.outlook.expected_points[-1] for d in ranked]
    assert points == sorted(points, reverse=True)


def test_a_beam_keeps_fewer_hands_and_a_wide_one_all():
    counts, visible = dealt(11, tiles=14, seen=2)
    analyst = Analyst()
    full = analyst.rank_discards(counts, draws=6, visible=visible, tegawari=True)
    wide = analyst.rank_discards(counts, draws=6, visible=visible, tegawari=True, beam=14)
    narrow = {d.kind: d for d in analyst.rank_discards(counts, draws=6, visible=visible, tegawari=True, beam=1)}
    assert [(d.kind, d.outlook.win) for d in wide] == [(d.kind, d.outlook.win) for d in full]
    for d in full:
        # Fewer choices at every draw: no chance can rise.
        assert all(a <= b + 1e-15 for a, b in zip(narrow[d.kind].outlook.win, d.outlook.win))
    assert any(narrow[d.kind].outlook.win[-1] < d.outlook.win[-1] for d in full)


def test_progress_is_told_after_each_discard():
    told = []
    ranked = Analyst().rank_discards("13m46p456s789s12z5p9m", draws=6, tegawari=True,
                                     progress=lambda done, total: told.append((done, total)))
    assert told == [(i + 1, len(ranked)) for i in range(len(ranked))]


def test_a_far_ranking_with_changes_stops_when_cancelled():
    cancel = Cancel()
    timer = threading.Timer(0.05, cancel.cancel)
    timer.start()
    try:
        with pytest.raises(Cancelled):
            # Four from ready with both options: seconds of work.
            Analyst().rank_discards("159m147p258s12345z", draws=17, tegawari=True, shanten_down=True, extra=2,
                                    cancel=cancel)
    finally:
        timer.cancel()


@pytest.mark.parametrize("options, error, message", [
    (dict(tegawari=True, extra=4), HandError, "extra must be 0 to 3, got 4"),
    (dict(tegawari=True, extra=-1), HandError, "extra must be 0 to 3, got -1"),
    (dict(tegawari=1), TypeError, "tegawari must be True or False, got 1"),
    (dict(shanten_down="yes"), TypeError, "shanten_down must be True or False, got 'yes'"),
    (dict(tegawari=True, extra=1.0), TypeError, "extra must be a whole number, got 1.0"),
])
def test_bad_options_are_refused_before_any_work(options, error, message):
    with pytest.raises(error) as caught:
        Analyst().rank_discards("13m46p456s789s112z5p", **options)
    assert str(caught.value) == message


def test_the_native_calls_refuse_an_extra_out_of_range():
    from morvel_analysis._outlook import DiscardRanker, Solver
    counts = list(ma.parse_tiles("13m46p456s789s112z").counts)
    with pytest.raises(ValueError, match="^extra must be 0 to 3, got 9$"):
        Solver(shared_tables()).outlook(counts, 0, 4, [0] * 34, tegawari=True, extra=9)
    with pytest.raises(ValueError, match="^extra must be 0 to 3, got -2$"):
        DiscardRanker(shared_tables()).rank(counts + [0] * 0, 0, 4, [0] * 34, tegawari=True, extra=-2)
    with pytest.raises(TypeError, match="^closed must be True or False"):
        Solver(shared_tables()).outlook(counts, 0, 4, [0] * 34, tegawari=True, closed=1)


def test_the_batch_answers_as_the_single_calls():
    from morvel_analysis._outlook import ManyHands
    tables = shared_tables()
    hands = [dealt(200 + seed, tiles=14, seen=2) for seed in range(4)]
    many = ManyHands(tables)
    requests = [(c, 0, v, True, 3, 4, None, (True, True, 1, True)) for c, v in hands]
    answers = many.answer(requests, 3)
    analyst = Analyst(tables)
    for (counts, visible), (shanten, rows) in zip(hands, answers):
        ranked = analyst.rank_discards(counts, draws=3, visible=visible, tegawari=True, shanten_down=True)
        assert [row[0] for row in rows] == [d.kind for d in ranked]
        for row, d in zip(rows, ranked):
            assert list(memoryview(row[2]).cast("d")) == list(d.outlook.win)
    with pytest.raises(TypeError, match="hand changes are"):
        many.answer([(hands[0][0], 0, hands[0][1], True, 5, 4, None, (True, True))], 1)
