"""What the analysis API takes as a hand, visible tiles and melds, and how it refuses the rest:
counts read no further than one past the 34, only integers, every meld checked."""

import concurrent.futures
import os
import subprocess
import sys
import textwrap

import pytest

import morvel_analysis as ma
from morvel_analysis import HandError
from morvel_analysis.batch import Request, analyse_many

from support.argtypes import Index

RESTING = "123m456p789s1122z"
HAND = ma.parse_hand(RESTING)


@pytest.fixture(scope="module")
def analyst(payload):
    return ma.Analyst(payload)


class Counted:
    """An iterable that records how far it was read and fails the test past `limit` items."""

    def __init__(self, items, limit=100, size=None):
        self.items, self.limit, self.size, self.read = items, limit, size, 0

    def __iter__(self):
        for item in self.items:
            self.read += 1
            assert self.read <= self.limit, "read past any length the API could take"
            yield item


class Sized(Counted):
    def __len__(self):
        return self.size


def endless():
    while True:
        yield 0


@pytest.mark.parametrize("make, message", [
    (lambda: Counted(endless()), "got more than 34"),
    (lambda: Counted(iter([1] * 40)), "got more than 34"),
    (lambda: Sized(endless(), size=10**18), "got 1000000000000000000"),
    (lambda: Sized(endless(), size=2**70), "got more than 34"),
    (lambda: Counted(iter(HAND[:20])), "got 20"),
], ids=["endless", "long-unsized", "huge-len", "len-past-ssize", "short-unsized"])
@pytest.mark.parametrize("where", ["hand", "visible"])
def test_long_iterables_are_refused_unread(analyst, make, message, where):
    source = make()
    args = {"hand": source} if where == "hand" else {"hand": RESTING, "visible": source}
    what = "a hand" if where == "hand" else "visible tiles"
    with pytest.raises(HandError, match=f"^{what} must have 34 counts, {message}$"):
        analyst.outlook(**args, draws=2)
    assert source.read <= 35


@pytest.mark.skipif(bool(os.environ.get("MORVEL_SANITIZED")), reason="the sanitizers reserve more address space")
def test_a_range_longer_than_memory_is_refused_at_once():
    # In a process of its own with its address space bounded: read whole, the ranges would
    # take all the memory there is.
    code = textwrap.dedent("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        import morvel_analysis as ma
        for hand in (range(10**18), range(10**30)):
            try:
                ma.outlook(hand)
            except ma.HandError as e:
                print(e)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["a hand must have 34 counts, got 1000000000000000000",
                                        "a hand must have 34 counts, got more than 34"]


@pytest.mark.parametrize("make", [list, tuple, bytes, bytearray, iter, lambda c: Counted(c),
                                  lambda c: [Index(x) for x in c], lambda c: tuple(Index(x) for x in c),
                                  lambda c: [bool(x) if x < 2 else x for x in c],
                                  lambda c: ma.Tiles(tuple(c))],
                         ids=["list", "tuple", "bytes", "bytearray", "iterator", "iterable", "index-list",
                              "index-tuple", "bools", "tiles"])
def test_integers_of_any_kind_give_the_same_outlook(analyst, make):
    expected = analyst.outlook(RESTING, draws=3, visible="9s")
    assert analyst.outlook(make(HAND), draws=3, visible=make(ma.parse_hand("9s"))) == expected
    assert analyst.shanten(make(HAND)) == expected.shanten


@pytest.mark.parametrize("bad, name", [(1.0, "float"), (1.5, "float"), ("1", "str"), (None, "NoneType")])
@pytest.mark.parametrize("container", [list, tuple, iter])
@pytest.mark.parametrize("where", ["hand", "visible"])
def test_counts_that_are_not_integers_are_refused(analyst, bad, name, container, where):
    counts = list(HAND) if where == "hand" else [0] * 34
    counts[counts.index(1) if where == "hand" else 33] = bad
    args = {"hand": container(counts)} if where == "hand" else {"hand": HAND, "visible": container(counts)}
    what = "a hand" if where == "hand" else "visible tiles"
    with pytest.raises(TypeError, match=f"^counts of {what} must be integers, got {name}$"):
        analyst.outlook(**args, draws=2)


def test_a_non_integer_is_named_wherever_it_is_among_counts_out_of_a_byte(analyst):
    with pytest.raises(TypeError, match="^counts of a hand must be integers, got float$"):
        analyst.outlook([300, 1.5] + HAND[2:], draws=2)


def test_counts_out_of_a_byte_keep_the_native_message_after_the_checks(analyst):
    # Checked in the same order as before: the tile count first, then the native conversion.
    with pytest.raises(HandError, match="has 13 tiles, not 11$"):
        analyst.outlook([-1] + HAND[1:], draws=2)
    with pytest.raises(OverflowError, match="^counts items must be 0 to 255$"):
        analyst.outlook((-1, 3) + tuple(HAND[2:]), draws=2)
    with pytest.raises(OverflowError, match="^visible items must be 0 to 255$"):
        analyst.outlook(HAND, visible=[300] + [0] * 33, draws=2)


@pytest.mark.parametrize("melds, error, message", [
    ([None], TypeError, "a meld is written in the notation or given as Tiles, not NoneType"),
    ([5, 5, 5], TypeError, "a meld is written in the notation or given as Tiles, not int"),
    (["111z", ("1", "1", "1", "z")], TypeError, "a meld is written in the notation or given as Tiles, not tuple"),
    ("111z", TypeError, "melds are a count or a list of melds, not one string"),
    (2.0, TypeError, "melds are a count or a list of melds, not float"),
    ([ma.parse_tiles("112z")], HandError, "'112z' is not a meld; a meld is a run like 123m"),
    ([ma.Tiles((1, 1, 1))], HandError, "a meld must have 34 counts, got 3"),
    (["11z"], HandError, "'11z' is not a meld"),
])
def test_bad_melds_are_refused_with_a_clear_error(analyst, melds, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(")):
        analyst.outlook("123m456p789s1z", melds=melds, draws=2)
    with pytest.raises(error, match=message.replace("(", r"\(")):
        analyst.rank_discards("123m456p789s1z2z", melds=melds, draws=2)


def test_melds_as_tiles_count_as_visible(analyst):
    by_text = analyst.outlook("123m456p789s1z", melds=["222z"], draws=3)
    assert analyst.outlook("123m456p789s1z", melds=[ma.parse_tiles("222z")], draws=3) == by_text
    assert by_text.visible[28] == 3


@pytest.mark.parametrize("hand, melds, message", [
    ("123m456p789s1z", (None,), "a meld is written in the notation or given as Tiles, not NoneType"),
    ("1234m", (5, 5, 5), "a meld is written in the notation or given as Tiles, not int"),
    ("123m456p789s1z", ("124m",), "'124m' is not a meld"),
])
def test_bad_melds_in_a_batch_give_error_results_and_the_run_goes_on(hand, melds, message):
    requests = [Request(RESTING), Request(hand, melds=melds), Request(RESTING + "3m")]
    with concurrent.futures.ThreadPoolExecutor(1) as executor:
        results = list(analyse_many(requests, executor=executor, draws=2))
    assert [r.index for r in results] == [0, 1, 2]
    assert results[0].ok and results[2].ok
    assert not results[1].ok and message in results[1].error
    assert results[1].to_dict()["error"] == results[1].error
