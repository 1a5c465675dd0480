"""A Cancel token stops a ranking or an outlook from another thread, or from its own progress."""

import threading
import time

import pytest

import morvel_analysis as ma
from morvel_analysis._outlook import Cancel, Cancelled, DiscardRanker, Solver
from morvel_analysis.analysis import shared_tables
from morvel_analysis.notation import parse_hand

# Ranked to 17 draws these take seconds: far longer than the moment the tests cancel them at.
FAR_DRAWN = "147m25678p69s267z4z"
FAR_RESTING = "147m25678p69s267z"


def test_a_token_cancelled_from_another_thread_stops_a_far_ranking():
    token = Cancel()
    timer = threading.Timer(0.2, token.cancel)
    timer.start()
    start = time.monotonic()
    with pytest.raises(Cancelled):
        ma.Analyst().rank_discards(FAR_DRAWN, draws=17, cancel=token)
    timer.join()
    assert token.cancelled()
    assert time.monotonic() - start < 30  # uncancelled, the ranking runs on for far longer


@pytest.mark.parametrize("call", ["rank", "outlook"])
def test_a_cancel_from_the_progress_callback_stops_the_call_there(call):
    token = Cancel()
    told = []

    def progress(done, total):
        told.append((done, total))
        token.cancel()

    with pytest.raises(Cancelled):
        if call == "rank":
            DiscardRanker(shared_tables()).rank(list(parse_hand(FAR_DRAWN)), 0, 17, [0] * 34, progress=progress,
                                                cancel=token)
        else:
            Solver(shared_tables()).outlook(list(parse_hand(FAR_RESTING)), 0, 17, [0] * 34, progress=progress,
                                            cancel=token)
    assert told and told[-1][0] < told[-1][1]  # stopped before the end


def test_a_cancelled_token_stops_later_calls_at_once_and_others_run_on():
    token = Cancel()
    token.cancel()
    analyst = ma.Analyst()
    with pytest.raises(Cancelled):
        analyst.outlook(FAR_RESTING, draws=17, cancel=token)
    # The analyst is fine afterwards, with a fresh token or none.
    ranked = analyst.rank_discards("123m456p789s1122z3m", draws=4, cancel=Cancel())
    assert ranked[0].tile == "3m"
    assert analyst.outlook("123m456p789s1122z", draws=4).win[-1] > 0


def test_cancel_takes_only_a_token():
    assert not Cancel().cancelled()
    with pytest.raises(TypeError, match="cancel must be a Cancel or None, got 5"):
        DiscardRanker(shared_tables()).rank(list(parse_hand("123m456p789s1122z3m")), 0, 4, [0] * 34, cancel=5)
    with pytest.raises(TypeError):
        Cancel(1)
    assert issubclass(Cancelled, Exception) and not issubclass(Cancelled, ValueError)
