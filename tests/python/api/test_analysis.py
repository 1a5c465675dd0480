"""The analysis API against the native calls it is made of, and the notation it reads."""

import pickle
import random
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import morvel_native
import morvel_analysis as ma
from morvel_analysis import HandError, Tiles

from support.deals import dealt


@pytest.fixture(scope="module")
def analyst(payload):
    return ma.Analyst(payload)


@pytest.fixture(scope="module")
def solver(payload):
    return morvel_native.OutlookSolver(payload)


def dealt_with_melds(rng, tiles, players, melds):
    """A deal of `tiles` concealed tiles and some seen, with `melds` triplets set aside."""
    counts, seen = dealt(rng, tiles, players)
    kinds = [0] + list(range(8, 34)) if players == 3 else list(range(34))
    # Triplets of kinds neither held nor seen, as meld tiles in the notation.
    free = [k for k in kinds if counts[k] == 0 and seen[k] == 0]
    meld_texts = [f"{ma.tile_name(k)[0] * 3}{ma.tile_name(k)[1]}" for k in rng.sample(free, melds)]
    return counts, seen, meld_texts


def improving(kernel, counts, melds, shanten, seen, players):
    gone = range(1, 8) if players == 3 else range(0)
    return [(k, max(0, 4 - counts[k] - seen[k])) for k, v in enumerate(kernel.probe_shantens(counts, melds, 1))
            if v is not None and v < shanten and k not in gone]


def with_melds(seen, meld_texts):
    out = list(seen)
    for text in meld_texts:
        for k, c in enumerate(ma.parse_hand(text)):
            out[k] += c
    return out


@pytest.mark.parametrize("seed", range(24))
def test_rank_discards_is_one_solve_per_discard_ranked(analyst, kernel, solver, seed):
    rng = random.Random(seed)
    players = 3 if seed % 4 == 3 else 4
    melds = seed % 3
    counts, seen, meld_texts = dealt_with_melds(rng, 14 - 3 * melds, players, melds)
    draws = rng.randrange(0, 9)
    beam = None if seed % 2 else rng.randrange(1, 4)
    got = analyst.rank_discards(counts, melds=meld_texts, draws=draws, visible=seen, players=players, beam=beam)

    visible = with_melds(seen, meld_texts)
    shanten = kernel.shanten_counts(counts, melds)
    expected = []
    for kind, value in enumerate(kernel.probe_shantens(counts, melds, -1)):
        if value != shanten:
            continue
        rest, after = list(counts), list(visible)
        rest[kind] -= 1
        after[kind] += 1
        ready, win = solver.solve(rest, melds, draws, after, player_count=players, beam=beam)
        expected.append((-win[-1], -ready[-1], kind, rest, ready, win,
                         improving(kernel, rest, melds, shanten, after, players)))
    expected.sort(key=lambda row: row[:3])
    assert [d.kind for d in got] == [row[2] for row in expected]
    for d, (_, _, kind, rest, ready, win, draws_left) in zip(got, expected):
        view = d.outlook
        assert (list(view.counts), view.melds, view.shanten) == (rest, melds, shanten)
        assert [x.hex() for x in view.ready] == [x.hex() for x in ready]
        assert [x.hex() for x in view.win] == [x.hex() for x in win]
        assert [(x.kind, x.left) for x in view.improving] == draws_left
        assert view.points is None


@pytest.mark.parametrize("seed", range(12))
def test_outlook_is_solve_with_meld_tiles_visible(analyst, kernel, solver, seed):
    rng = random.Random(1000 + seed)
    players = 3 if seed % 3 == 2 else 4
    melds = seed % 4
    counts, seen, meld_texts = dealt_with_melds(rng, 13 - 3 * melds, players, melds)
    draws = rng.randrange(0, 10)
    got = analyst.outlook(ma.format_hand(counts), melds=meld_texts, draws=draws,
                          visible=ma.format_hand(seen), players=players)
    visible = with_melds(seen, meld_texts)
    ready, win = solver.solve(counts, melds, draws, visible, player_count=players)
    shanten = kernel.shanten_counts(counts, melds)
    assert got.shanten == shanten
    assert [x.hex() for x in got.ready + got.win] == [x.hex() for x in ready + win]
    assert [(x.kind, x.left) for x in got.improving] == improving(kernel, counts, melds, shanten, visible, players)
    assert got.tiles_left == sum(x.left for x in got.improving)
    # A meld given only by its count leaves its tiles unseen, which changes nothing but the pool.
    plain = analyst.outlook(counts, melds=melds, draws=draws, visible=visible, players=players)
    assert plain == got


def test_price_round_trip_matches_the_native_points_curve(analyst, solver):
    counts = ma.parse_hand("129m456p789s1122z")
    visible = ma.parse_hand("3m7m")
    calls = []

    def price(hand, kind):
        calls.append((bytes(hand), kind))
        return 1000.0 + 100 * kind + sum(hand[:9])

    got = analyst.outlook(counts, draws=6, visible=visible, price=price)
    entries = solver.pricing_entries(counts, 0, 6)
    assert calls == [(bytes(h), k) for h, k in entries]
    worths = [price(h, k) for h, k in entries]
    expected = solver.points_curve(counts, 0, 6, visible, worths)
    assert [x.hex() for x in got.points] == [x.hex() for x in expected]
    assert got.points[-1] > 1000

    # Each discard prices its own graph, with the discard visible.
    ranked = analyst.rank_discards("129m456p789s1122z3m", draws=4, price=lambda h, k: 8000.0)
    for d in ranked:
        rest = list(d.outlook.counts)
        after = [0] * 34
        after[d.kind] += 1
        n = len(solver.pricing_entries(rest, 0, 4))
        curve = solver.points_curve(rest, 0, 4, after, [8000.0] * n)
        assert [x.hex() for x in d.outlook.points] == [x.hex() for x in curve]


@pytest.mark.parametrize("call, kwargs, message", [
    ("outlook", {"hand": "123m456p789s1122z3m"}, "a resting hand with 0 melds has 13 tiles, not 14"),
    ("rank_discards", {"hand": "123m456p789s1122z"}, "a drawn hand with 0 melds has 14 tiles, not 13"),
    ("outlook", {"hand": "123m456p789s1122z", "players": 3}, "2m in the hand is out of play with 3 players"),
    ("outlook", {"hand": "19m456p789s11223z", "players": 3, "visible": "5m"}, "5m among the visible tiles is out of play with 3 players"),
    ("outlook", {"hand": "19m456p789s11223z", "visible": "1111m"}, "1m is held and visible 5 times"),
    ("outlook", {"hand": "19m456p789s1z", "melds": ["124m"]}, "'124m' is not a meld"),
    ("outlook", {"hand": "19m456p789s12z", "melds": ["1111m"]}, "1m is held and visible 5 times"),
    ("outlook", {"hand": "19m456p789s11223z", "draws": -1}, "draws must not be negative, got -1"),
    ("outlook", {"hand": "19m456p789s11223z", "beam": 0}, "beam must be at least 1, got 0"),
    ("outlook", {"hand": "1m", "melds": 5}, "a hand has 0 to 4 melds, not 5"),
    ("outlook", {"hand": "19m456p789s11223z", "players": 2}, "player count must be 3 or 4, got 2"),
    ("outlook", {"hand": [1] * 13}, "a hand must have 34 counts, got 13"),
    ("outlook", {"hand": "12３m"}, "unknown character '３'"),
])
def test_refusals_name_the_fault(analyst, call, kwargs, message):
    with pytest.raises(HandError, match=message.replace("(", r"\(")):
        getattr(analyst, call)(**kwargs)


def test_solver_refusals_pass_through_as_value_errors(analyst):
    # 28 tiles seen leave 95 unseen, fewer than the draws asked for.
    with pytest.raises(ValueError, match="only 95 tiles are unseen, fewer than the 100 draws asked for"):
        analyst.outlook("4455m4455p4455s7z", draws=100, visible="1111222233336666777788889999m")


def test_a_complete_hand_has_no_discard_and_results_pickle(analyst):
    assert analyst.rank_discards("123m456p789s11222z") == []
    view = analyst.outlook("123m456p789s1122z", draws=3)
    assert pickle.loads(pickle.dumps(view)) == view
    assert view.shanten == 0 and view.ready == (1.0,) * 4


def test_module_functions_give_each_thread_its_own_analyst():
    # The native objects refuse a second call while one runs; one shared analyst would.
    errors, results = [], []

    def work():
        try:
            results.append([d.kind for d in ma.rank_discards("147m258p369s1234z5z", draws=8, beam=2)])
        except Exception as e:  # pragma: no cover - the failure being tested for
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and len(results) == 4 and all(r == results[0] for r in results)


@pytest.mark.parametrize("text, counts, red", [
    ("123m 456p", {0: 1, 1: 1, 2: 1, 12: 1, 13: 1, 14: 1}, (0, 0, 0)),
    ("055m0p0s", {4: 3, 13: 1, 22: 1}, (1, 1, 1)),
    ("1Z2z", {27: 1, 28: 1}, (0, 0, 0)),
])
def test_parse_tiles(text, counts, red):
    tiles = ma.parse_tiles(text)
    assert tiles.counts == tuple(counts.get(k, 0) for k in range(34)) and tiles.red == red


@pytest.mark.parametrize("text, message", [
    ("12\u00b3m", "unknown character"),        # superscript three
    ("\u0661\u0662\u0663m", "unknown character"),  # Arabic-Indic digits
    ("0z", "0z is not a tile"),
    ("8z", "8z is not a tile"),
    ("123", "have no suit letter"),
    ("m", "has no digits before it"),
    ("11111m", "1m appears 5 times"),
])
def test_parse_refusals(text, message):
    with pytest.raises(HandError, match=message):
        ma.parse_tiles(text)


@pytest.mark.parametrize("text", ["123m", "777z", "5555p", "406s"])
def test_melds_accepted(text):
    assert len(ma.parse_meld(text)) in (3, 4)


@pytest.mark.parametrize("text", ["12m", "124m", "89m1p", "123z", "11122m"])
def test_melds_refused(text):
    with pytest.raises(HandError, match="is not a meld"):
        ma.parse_meld(text)


@settings(max_examples=200, deadline=None)
@given(st.lists(st.integers(0, 4), min_size=34, max_size=34), st.tuples(*[st.integers(0, 1)] * 3))
def test_format_then_parse_gives_the_tiles_back(counts, red):
    # Red fives are fives, so a suit has at most as many reds as fives, and one at most.
    red = tuple(min(r, counts[five]) for r, five in zip(red, (4, 13, 22)))
    tiles = Tiles(tuple(counts), red)
    assert ma.parse_tiles(ma.format_tiles(tiles)) == tiles
