"""A far ranking shared out over threads: the answer one thread gives, on every path, with its
progress told in order and its stops kept."""

import threading

import pytest

import morvel_analysis as ma
from morvel_analysis.analysis import shared_tables

# Five tiles from ready: its graph's widest depths and its curves go to the threads.
FAR = "1459m36p11267s456z"


def fresh():
    # A new Analyst for every ranking, so that none reuses the graph of the call before.
    return ma.Analyst(shared_tables())


def bits(discards):
    return [(d.tile, d.outlook.after_draw, [v.hex() for v in d.outlook.ready], [v.hex() for v in d.outlook.win],
             None if d.outlook.expected_points is None else [v.hex() for v in d.outlook.expected_points])
            for d in discards]


def worth(counts, kind):
    return 1000.0 + 10 * kind + counts[kind]


@pytest.mark.parametrize("kwargs", [
    {},  # answered natively, objects too
    {"melds": []},  # the full path
    {"price": worth, "draws": 9},  # priced: the graph on threads, the curves on this one
    {"visible": "1z5p", "beam": 2, "draws": 8},
], ids=["plain", "full", "priced", "seen-beam"])
def test_any_number_of_threads_gives_one_threads_answer(kwargs):
    alone = bits(fresh().rank_discards(FAR, threads=1, **kwargs))
    assert any(float.fromhex(w[-1]) > 0 for _, _, _, w, _ in alone)
    for threads in (2, 5):
        assert bits(fresh().rank_discards(FAR, threads=threads, **kwargs)) == alone
    # The default, every core this process may run on.
    assert bits(fresh().rank_discards(FAR, **kwargs)) == alone
    assert bits(ma.rank_discards(FAR, threads=3, **kwargs)) == alone


def test_progress_is_told_on_the_calling_thread_in_order():
    caller = threading.get_ident()
    told = []

    def progress(done, total):
        assert threading.get_ident() == caller
        told.append((done, total))

    fresh().rank_discards(FAR, threads=4, progress=progress)
    total = told[-1][1]
    assert told == [(i, total) for i in range(1, total + 1)]


@pytest.mark.parametrize("at_depth", [True, False], ids=["in-the-graph", "in-the-curves"])
def test_a_stop_ends_every_thread(at_depth):
    seen = []

    def progress(done, total):
        seen.append(done)
        # The graph of a five-shanten hand has six depths: stop in the middle of them or after.
        if done == (3 if at_depth else total - 2):
            raise KeyboardInterrupt

    analyst = fresh()
    with pytest.raises(KeyboardInterrupt):
        analyst.rank_discards(FAR, threads=4, progress=progress)
    # The Analyst answers again at once, as one thread would.
    assert bits(analyst.rank_discards(FAR, threads=4)) == bits(fresh().rank_discards(FAR, threads=1))
    cancel = ma.Cancel()
    cancel.cancel()
    with pytest.raises(ma.Cancelled):
        analyst.rank_discards(FAR, threads=4, cancel=cancel, draws=11)


@pytest.mark.parametrize("threads, error, message", [
    (0, ValueError, "threads must be at least 1"),
    (-3, ValueError, "threads must be at least 1"),
    ("2", TypeError, "'str' object cannot be interpreted as an integer"),
    (2.0, TypeError, "'float' object cannot be interpreted as an integer"),
])
def test_threads_must_be_a_whole_number_of_at_least_one(threads, error, message):
    for hand in ("123m456p789s1122z3m", FAR):
        with pytest.raises(error) as raised:
            fresh().rank_discards(hand, threads=threads)
        assert str(raised.value) == message
