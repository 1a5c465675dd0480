"""DiscardRanker: every discard of a drawn hand in one call, equal to one solve per discard."""

import os
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import morvel_native
from morvel_analysis._outlook import DiscardRanker
from morvel_analysis.notation import parse_hand

from support.argtypes import Seq
from support.deals import dealt
from support.rankings import as_hex, per_discard


@pytest.fixture(scope="module")
def ranker(payload):
    return DiscardRanker(payload)


@pytest.fixture(scope="module")
def solver(payload):
    return morvel_native.OutlookSolver(payload)


def requests(count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        melds = rng.choice([0, 0, 0, 1, 2])
        players = rng.choice([3, 4, 4])
        counts, seen = dealt(rng, 14 - 3 * melds, players)
        out.append((counts, melds, rng.choice([0, 1, 2, 5, 9, 17]), seen, players, rng.choice([None, None, 1, 3])))
    return out


@pytest.mark.parametrize("request_args", requests(60, 0x52414E4B), ids=lambda r: f"m{r[1]}d{r[2]}p{r[4]}b{r[5]}")
def test_rank_equals_one_solve_per_discard(kernel, solver, ranker, request_args):
    counts, melds, draws, seen, players, beam = request_args
    if kernel.shanten_counts(counts, melds) > 3 and beam is None:
        beam = 2  # keeps the far hands of this table quick; the no-beam case is below
    expected = per_discard(kernel, solver, counts, melds, draws, seen, players, beam)
    assert as_hex(ranker.rank(counts, melds, draws, seen, player_count=players, beam=beam)) == expected
    # Best first is the same rows sorted as a player reads them; ties in both chances go by kind.
    by_worth = sorted(expected, key=lambda row: (-float.fromhex(row[2][-1]), -float.fromhex(row[1][-1]), row[0]))
    assert as_hex(ranker.rank(counts, melds, draws, seen, player_count=players, beam=beam,
                              order="win")) == by_worth


@pytest.mark.parametrize("text, draws", [
    ("24567889m8p16s126z", 17),   # four from ready, no beam
    ("123m456p789s11z234p", 12),  # complete: no discard keeps -1
    ("19m19p19s1234567z1m", 8),   # thirteen orphans, ready
    ("1122334455667z1m", 6),      # seven pairs
])
def test_rank_on_chosen_hands(kernel, solver, ranker, text, draws):
    counts, seen = parse_hand(text), [0] * 34
    assert as_hex(ranker.rank(counts, 0, draws, seen)) == per_discard(kernel, solver, counts, 0, draws, seen)


def test_same_hand_again_and_other_limits_agree(payload, kernel, solver):
    ranker = DiscardRanker(payload)
    counts, seen = parse_hand("1247m158p3678s46z9s"), [0] * 34
    first = as_hex(ranker.rank(counts, 0, 9, seen, beam=3))
    assert as_hex(ranker.rank(counts, 0, 9, seen, beam=3)) == first
    assert first == per_discard(kernel, solver, counts, 0, 9, seen, beam=3)
    assert as_hex(ranker.rank(counts, 0, 3, seen, beam=3)) == per_discard(kernel, solver, counts, 0, 3, seen, beam=3)


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((list(range(33)), 0, 5, [0] * 34), {}, ValueError, "counts must have 34 entries, got 33"),
    ((parse_hand("24567889m8p16s126z"), 0, 5, [0] * 35), {}, ValueError, "counts must have 34 entries, got 35"),
    ((parse_hand("24567889m8p16s126z"), 0, -1, [0] * 34), {"player_count": 5}, ValueError,
     "max draws must not be negative, got -1"),
    ((parse_hand("24567889m8p16s126z"), 0, 5, [0] * 34), {"beam": 0}, ValueError, "beam must be at least one, got 0"),
    ((parse_hand("24567889m8p16s126z"), 0, 5, [0] * 34), {"player_count": 2}, ValueError,
     "player count must be 3 or 4, got 2"),
    ((parse_hand("4567889m8p16s126z"), 0, 5, [0] * 34), {}, ValueError,
     "a drawn hand with 0 melds holds 14 concealed tiles, not 13"),
    ((parse_hand("24567889m8p16s126z"), 1, 5, [0] * 34), {}, ValueError,
     "a hand with 1 melds cannot have 14 concealed tiles"),
    ((parse_hand("24567889m8p16s126z"), 0, 123, [0] * 34), {}, ValueError,
     "only 122 tiles are unseen, fewer than the 123 draws asked for"),
    ((parse_hand("24567889m8p16s126z"), 0, 5, [0] * 7 + [3] + [0] * 26), {}, ValueError,
     "kind 7 has more copies visible and held than exist"),
    (("24567889m", 0, 5, [0] * 34), {}, TypeError, "counts must be a sequence of integers, not str"),
    ((parse_hand("24567889m8p16s126z"), 0, 5.0, [0] * 34), {}, TypeError, None),
    ((parse_hand("24567889m8p16s126z"), 0, 5, [0] * 34), {"beam": -1}, OverflowError, None),
    ((parse_hand("24567889m8p16s126z"), 0, 5), {}, TypeError, "rank() missing required argument 'visible' (pos 4)"),
])
def test_refusals(ranker, args, kwargs, error, message):
    with pytest.raises(error) as caught:
        ranker.rank(*args, **kwargs)
    if message is not None:
        assert str(caught.value) == message
    assert [k for k, _, _ in ranker.rank(parse_hand("123456789m123p12z"), 0, 2, [0] * 34)] == [27, 28]


def test_refused_payload_and_texts(payload):
    with pytest.raises(ValueError, match="shanten table file lacks its magic prefix"):
        DiscardRanker(b"MSBT")
    with pytest.raises(TypeError):
        DiscardRanker("not bytes")
    assert DiscardRanker.rank.__text_signature__ == \
        "($self, counts, num_melds, max_draws, visible, player_count=4, beam=None, *, progress=None, after_draw=False, order=None, packed=False, pricing=None, red=None, seen_red=None, price=None, cancel=None, tegawari=False, shanten_down=False, extra=1, closed=None, threads=1)"
    assert DiscardRanker.__text_signature__ == "(payload)"


def test_progress_is_told_each_depth_and_each_discard_on_the_calling_thread(payload, kernel):
    counts, seen = parse_hand("258m1278p13789s26z"), [0] * 34
    ranker = DiscardRanker(payload)
    told = []
    reported = ranker.rank(counts, 0, 8, seen, beam=2,
                           progress=lambda done, total: told.append((done, total, threading.get_ident())))
    plain = as_hex(DiscardRanker(payload).rank(counts, 0, 8, seen, beam=2))
    assert as_hex(reported) == plain
    # The shared graph's depths as they are built, then the discards.
    depths = min(8, kernel.shanten_counts(counts, 0)) + 1
    total = depths + len(plain)
    assert [(d, t) for d, t, _ in told] == [(d, total) for d in range(1, total + 1)]
    assert {ident for _, _, ident in told} == {threading.get_ident()}
    # The same hand again: the graph kept from the last call is told whole at once.
    again = []
    assert as_hex(ranker.rank(counts, 0, 8, seen, beam=2, progress=lambda d, t: again.append((d, t)))) == plain
    assert again == [(d, total) for d in range(depths, total + 1)]
    assert as_hex(ranker.rank(counts, 0, 8, seen, beam=2, progress=None)) == plain


class Stop(Exception):
    pass


@pytest.mark.parametrize("stop_at", [1, 3, 7])  # among the graph's four depths, and among the discards
def test_an_exception_from_progress_abandons_the_call(payload, stop_at):
    counts, seen = parse_hand("258m1278p13789s26z"), [0] * 34
    ranker = DiscardRanker(payload)
    told = []

    def progress(done, total):
        told.append(done)
        if done == stop_at:
            raise Stop(done)

    with pytest.raises(Stop):
        ranker.rank(counts, 0, 8, seen, beam=2, progress=progress)
    assert told == list(range(1, stop_at + 1))
    # The ranker is free again and its answers are unchanged.
    fresh = DiscardRanker(payload).rank(counts, 0, 8, seen, beam=2)
    assert as_hex(ranker.rank(counts, 0, 8, seen, beam=2)) == as_hex(fresh)


@pytest.mark.parametrize("args, kwargs, message", [
    ((parse_hand("24567889m8p16s126z"), 0, 5, [0] * 34), {"progress": 3}, "progress must be callable or None"),
    ((parse_hand("24567889m8p16s126z"), 0, 5, [0] * 34, 4, None, print), {},
     "rank() takes at most 6 arguments (7 given)"),
])
def test_progress_refusals(ranker, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        ranker.rank(*args, **kwargs)
    assert str(caught.value) == message


def test_a_call_from_argument_conversion_is_refused(ranker):
    inner = []

    def visible_item(i):
        try:
            ranker.rank(parse_hand("123456789m123p12z"), 0, 1, [0] * 34)
        except RuntimeError as e:
            inner.append(str(e))
        return 0

    class Visible(Seq):
        def __getitem__(self, i):
            if i >= 34:
                raise IndexError(i)
            return visible_item(i) if i == 0 else 0

    assert len(ranker.rank(parse_hand("123456789m123p12z"), 0, 1, Visible([0] * 34))) == 2
    assert inner == ["this DiscardRanker is in use by another call"]


def test_other_threads_run_while_it_works(payload):
    ranker = DiscardRanker(payload)
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(1)
            done.wait(0.001)

    thread = threading.Thread(target=tick)
    hand = parse_hand("1247m158p3678s346z")  # five from ready: a long call
    thread.start()
    try:
        before = len(ticks)
        ranker.rank(hand, 0, 9, [0] * 34, beam=2)
        during = len(ticks) - before
    finally:
        done.set()
        thread.join()
    assert during > 0


@pytest.mark.skipif(os.environ.get("MORVEL_SANITIZED") == "1", reason="signals under the sanitizer preload are slow")
def test_ctrl_c_stops_a_long_ranking(tmp_path):
    # Far hands one after another, so that the signal lands inside a call however fast they go.
    script = textwrap.dedent("""
        import signal, sys, morvel_analysis
        from morvel_analysis._outlook import DiscardRanker
        # A shell that starts a job in the background has it ignore SIGINT; take it back.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        from morvel_analysis.notation import parse_hand
        ranker = DiscardRanker(morvel_analysis.load_payload())
        hands = ["1478m2589p369s135z", "147m258p369s12345z", "1579m2p2358s12356z"]
        inside = False
        try:
            print("started", flush=True)
            for round in range(100):
                inside = True
                ranker.rank(parse_hand(hands[round % 3]), 0, 17 - round % 2, [0] * 34)
                inside = False
        except KeyboardInterrupt:
            print("stopped in rank" if inside else "stopped elsewhere", flush=True)
    """)
    # Away from the checkout, whose morvel_analysis folder lacks the built extension.
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        assert proc.stdout.readline().strip() == "started"
        time.sleep(0.5)  # into the first call
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=300)
    finally:
        proc.kill()
        proc.wait()
    assert out.strip() == "stopped in rank"
    assert proc.returncode == 0


def test_a_far_graph_let_go_in_a_fork_and_at_exit(tmp_path):
    # A far ranking keeps its graph and a thread waiting to free it. A forked child lets it go
    # where that thread does not exist, the parent hands it over, and the process ends with a
    # thread waiting again: each must rank the near hand as before and end at once.
    script = textwrap.dedent("""
        import os, morvel_analysis
        from morvel_analysis._outlook import DiscardRanker
        from morvel_analysis.notation import parse_hand
        payload = morvel_analysis.load_payload()
        far, near, seen = parse_hand("129m22459p18s1245z"), parse_hand("1234m567p34469s11z"), [0] * 34
        expected = DiscardRanker(payload).rank(near, 0, 17, seen)
        ranker = DiscardRanker(payload)
        ranker.rank(far, 0, 17, seen)
        pid = os.fork()
        if pid == 0:
            os._exit(0 if ranker.rank(near, 0, 17, seen) == expected else 3)
        assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
        assert ranker.rank(near, 0, 17, seen) == expected
        ranker.rank(far, 0, 17, seen)
        print("done", flush=True)
    """)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert (proc.returncode, proc.stdout.strip(), proc.stderr) == (0, "done", "")
