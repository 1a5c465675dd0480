"""A plain ranking (no melds, nothing priced, no hand changes) is answered natively, objects
included; it must give exactly what the full path gives, and leave every other request, an
error included, to that path."""

import dataclasses
import gc
import pickle
import random
import sys

import pytest

import morvel_analysis as ma
from morvel_analysis.analysis import Outlook
from morvel_analysis.notation import HandError, format_hand

from support.deals import dealt

FIELDS = [f.name for f in dataclasses.fields(Outlook)]


@pytest.fixture(scope="module")
def analyst(payload):
    return ma.Analyst(payload)


def forms(counts):
    return [format_hand(counts), bytes(counts), list(counts), tuple(counts)]


def assert_same_ranking(plain, full):
    """`full` makes the full path's ranking afresh: reading a field keeps it in the object."""
    full = full()
    assert len(plain) == len(full)
    for a, b in zip(plain, full):
        # The same fields in the same order, before anything is read.
        assert list(vars(a)) == list(vars(b))
        assert list(vars(a.outlook)) == list(vars(b.outlook))
        assert (a.kind, a.tile, repr(a)) == (b.kind, b.tile, repr(b))
        for name in FIELDS:
            x, y = getattr(a.outlook, name), getattr(b.outlook, name)
            assert x == y, name
            if isinstance(x, tuple) and x and isinstance(x[0], float):
                assert [v.hex() for v in x] == [v.hex() for v in y], name
        assert a.outlook.improving == b.outlook.improving
        assert repr(a.outlook) == repr(b.outlook)
        assert a == b and hash(a) == hash(b)
        assert pickle.loads(pickle.dumps(a)) == b


@pytest.mark.parametrize("seed", range(12))
def test_a_plain_ranking_is_the_full_paths_in_every_form(analyst, seed):
    rng = random.Random(seed)
    players = 3 if seed % 4 == 3 else 4
    counts, seen = dealt(rng, 14, players)
    draws = [0, 1, 4, 12, 17][seed % 5]
    beam = [None, 2, None][seed % 3]
    def full():
        return analyst.rank_discards(counts, melds=[], draws=draws, visible=seen, players=players, beam=beam)

    for hand in forms(counts):
        for visible in forms(seen):
            assert analyst.ranker.discards(hand, draws, visible, players, beam, 1) is not None
            plain = analyst.rank_discards(hand, draws=draws, visible=visible, players=players, beam=beam)
            assert_same_ranking(plain, full)
    if not any(seen):
        for empty in ((), []):
            assert_same_ranking(analyst.rank_discards(counts, draws=draws, visible=empty, players=players, beam=beam),
                                full)


@pytest.mark.parametrize("shanten_hand", ["123m456p789s1122z3m", "1133m557p99s11234z", "258m1278p13789s26z",
                                          "19m19p19s123456z57p", "123456789m12345p"])
def test_near_and_far_hands_and_complete_ones(analyst, shanten_hand):
    def full():
        return analyst.rank_discards(shanten_hand, melds=[], draws=9)

    assert_same_ranking(analyst.rank_discards(shanten_hand, draws=9), full)
    assert_same_ranking(ma.rank_discards(shanten_hand, draws=9), full)


@pytest.mark.parametrize("hand, draws, visible, players, beam", [
    (ma.parse_tiles("123m456p789s1122z3m"), 4, (), 4, None),  # Tiles
    ("123m456p789s1122z3m", True, (), 4, None),  # a bool is no plain count
    ("123m456p789s1122z3m", 4, (), 4, 0),  # beam below 1
    ("123m456p789s1122z3m", -1, (), 4, None),
    ("123m456p789s1122z", 4, (), 4, None),  # 13 tiles
    ("123m456p789s1122z3m", 4, "333m", 4, None),  # five copies of 3m
    ("123m456p789s1122z3m", 4, (), 3, None),  # 2m to 8m out of play
    ("123m456p789s1122z3m", 4, (), 2, None),
    ("123m456p789s1122z3m", 200, (), 4, None),  # more draws than the wall
    ("123m456p789s1122z3x", 4, (), 4, None),  # not the notation
    ("123m456p789s1122z3m", 4, [0] * 33, 4, None),
    ("123m456p789s1122z3m", 4, [0] * 33 + [True], 4, None),
])
def test_any_other_request_goes_to_the_full_path(analyst, hand, draws, visible, players, beam):
    assert analyst.ranker.discards(hand, draws, visible, players, beam, 1) is None


@pytest.mark.parametrize("hand, kwargs", [
    ("123m456p789s1122z", {}),
    ("123m456p789s1122z3m", {"draws": -1}),
    ("123m456p789s1122z3m", {"draws": 200}),
    ("123m456p789s1122z3m", {"visible": "333m"}),
    ("123m456p789s1122z3m", {"players": 3}),
    ("123m456p789s1122z3m", {"players": 2}),
    ("123m456p789s1122z3m", {"beam": 0}),
    ("123m456p789s1122z3m3m", {}),
])
def test_errors_are_the_full_paths(analyst, hand, kwargs):
    with pytest.raises((ValueError, TypeError)) as plain:
        analyst.rank_discards(hand, **kwargs)
    with pytest.raises((ValueError, TypeError)) as full:
        analyst.rank_discards(hand, melds=[], **kwargs)
    assert (type(plain.value), str(plain.value)) == (type(full.value), str(full.value))
    assert isinstance(plain.value, (HandError, ValueError))


@pytest.mark.parametrize("hand, visible", [("123m456p789s1122z3m", ()), ("258m1278p13789s26z", "5m"),
                                           ("123m456p789s1122z", ())])  # the last is no plain request
def test_repeated_plain_rankings_keep_counts_and_memory(analyst, hand, visible):
    from morvel_analysis.results import Discard

    def run(times):
        for _ in range(times):
            analyst.ranker.discards(hand, 6, visible, 4, None, 1)

    run(200)  # caches, free lists
    tracked = [hand, visible, Discard, Outlook]
    gc.collect()
    refs, blocks = [sys.getrefcount(x) for x in tracked], sys.getallocatedblocks()
    run(2000)
    gc.collect()
    assert [sys.getrefcount(x) for x in tracked] == refs
    # A tenth of one leaked object per call at most; quiet loops measure a handful.
    assert sys.getallocatedblocks() - blocks < 200
