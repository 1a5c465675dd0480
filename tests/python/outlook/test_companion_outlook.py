"""The companion's long calls: `Solver.outlook` (a resting hand without the interpreter lock) and
`DiscardRanker.rank(after_draw=True)`, each equal to the calls they stand for."""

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
from morvel_analysis import _outlook
from morvel_analysis._outlook import DiscardRanker, Solver, Tables
from morvel_analysis.notation import parse_hand

from support.deals import dealt


@pytest.fixture(scope="module")
def tables(payload):
    return Tables(payload)


@pytest.fixture(scope="module")
def native(payload):
    return morvel_native.ShantenKernel(payload), morvel_native.OutlookSolver(payload)


def hexed(curve):
    return [x.hex() for x in curve]


def seeded_requests(count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        melds, players = rng.choice([0, 0, 1, 2]), rng.choice([3, 4, 4])
        counts, seen = dealt(rng, 13 - 3 * melds, players)
        out.append((counts, melds, rng.choice([0, 1, 3, 6, 12]), seen, players, rng.choice([None, 1, 2])))
    return out


@pytest.mark.parametrize("counts, melds, draws, seen, players, beam", seeded_requests(40, 0x4F55544C))
def test_outlook_is_shanten_probe_and_solve(tables, native, counts, melds, draws, seen, players, beam):
    kernel, solver = native
    if kernel.shanten_counts(counts, melds) > 3 and beam is None:
        beam = 2  # keeps a far hand of this table quick
    shanten, after_draw, ready, win = Solver(tables).outlook(counts, melds, draws, seen, player_count=players,
                                                              beam=beam)
    expected = solver.solve(counts, melds, draws, seen, player_count=players, beam=beam)
    assert (hexed(ready), hexed(win)) == (hexed(expected[0]), hexed(expected[1]))
    assert shanten == kernel.shanten_counts(counts, melds)
    assert after_draw == kernel.probe_shantens(counts, melds, 1)


@pytest.mark.parametrize("args, kwargs, message", [
    ((parse_hand("13m579p159s12345z"), 0, 10**9, [0] * 34), {}, "only 123 tiles are unseen, fewer than the 1000000000 draws asked for"),
    ((parse_hand("13m579p159s12345z"), 0, 5, [4] + [0] * 33), {}, "kind 0 has more copies visible and held than exist"),
    ((parse_hand("13m579p159s12345z"), 0, 5, [0] * 34), {"player_count": 5}, "player count must be 3 or 4, got 5"),
    ((parse_hand("13m579p159s12345z6z"), 0, 5, [0] * 34), {}, "a hand with 0 melds cannot have 15 concealed tiles"),
    ((parse_hand("13m579p159s12345z"), 0, -1, [0] * 34), {}, "max draws must not be negative, got -1"),
    ((parse_hand("13m579p159s12345z"), 0, 5, [0] * 33), {}, "counts must have 34 entries, got 33"),
])
def test_outlook_checks_the_whole_request_first(tables, args, kwargs, message):
    solver = Solver(tables)
    with pytest.raises(ValueError) as refused:
        solver.outlook(*args, **kwargs)
    assert str(refused.value) == message
    # A far hand's graph would take seconds: nothing was built for any of them.
    assert solver.outlook(parse_hand("123m456p789s1122z"), 0, 2, [0] * 34)[0] == 0


def test_outlook_progress_counts_the_depths_then_the_steps(tables):
    solver = Solver(tables)
    told = []
    hand = parse_hand("24567889m8p16s26z")  # four from ready
    result = solver.outlook(hand, 0, 6, [0] * 34, beam=2, progress=lambda done, total: told.append((done, total)))
    assert told == [(done, 11) for done in range(1, 12)]
    assert result == solver.outlook(hand, 0, 6, [0] * 34, beam=2)

    def fails(done, total):
        raise RuntimeError(f"stop at {done}")

    with pytest.raises(RuntimeError, match="stop at 6"):
        solver.outlook(hand, 0, 6, [0] * 34, beam=2, progress=fails)  # from the cache: steps only
    with pytest.raises(TypeError, match="progress must be callable or None"):
        solver.outlook(hand, 0, 6, [0] * 34, progress=3)
    with pytest.raises(TypeError):
        solver.outlook(hand, 0, 6, [0] * 34, 4, None, None)  # progress is keyword-only
    assert solver.outlook(hand, 0, 6, [0] * 34, beam=2) == result


def test_other_threads_run_while_an_outlook_works(tables):
    solver = Solver(tables)
    ticks, done = [], threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(1)
            done.wait(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        before = len(ticks)
        solver.outlook(parse_hand("147m25678p69s267z"), 0, 9, [0] * 34, beam=2)  # six from ready
        during = len(ticks) - before
    finally:
        done.set()
        thread.join()
    assert during > 0


@pytest.mark.serial
@pytest.mark.skipif(os.environ.get("MORVEL_SANITIZED") == "1", reason="signals under the sanitizer preload are slow")
def test_ctrl_c_stops_a_far_outlook(tmp_path):
    script = textwrap.dedent("""
        import signal, time, morvel_analysis
        from morvel_analysis._outlook import Solver
        from morvel_analysis.notation import parse_hand
        signal.signal(signal.SIGINT, signal.default_int_handler)
        solver = Solver(morvel_analysis.load_payload())
        hands = ["147m25678p69s267z", "1478m2589p369s13z", "147m258p369s1235z"]
        try:
            print("started", flush=True)
            for round in range(30):
                solver.outlook(parse_hand(hands[round % 3]), 0, 17 - round % 2, [0] * 34)
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("stopped", flush=True)
    """)
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        assert proc.stdout.readline().strip() == "started"
        time.sleep(1.0)  # into the first call's graph
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        line = proc.stdout.readline().strip()
        waited = time.monotonic() - sent
        proc.communicate(timeout=300)
    finally:
        proc.kill()
        proc.wait()
    assert line == "stopped"
    # Far less than the seconds the call had left: it stopped at a poll, not at its end.
    assert waited < 2.0


def test_ranking_with_after_draw_adds_each_discards_probe(tables, native):
    kernel, _ = native
    ranker = DiscardRanker(tables)
    hand = parse_hand("258m1278p13789s26z")
    plain = ranker.rank(hand, 0, 6, [0] * 34)
    rows = ranker.rank(hand, 0, 6, [0] * 34, after_draw=True)
    assert [row[:3] for row in rows] == [tuple(row) for row in plain]
    for kind, _, _, after_draw in rows:
        rest = list(hand)
        rest[kind] -= 1
        assert after_draw == kernel.probe_shantens(rest, 0, 1)
    # Packed, the same rows read back: the curves bit for bit, the shanten plus one, 255 for None
    # (where the hand left holds four: 1m here).
    for text in ("258m1278p13789s26z", "1111m258p12789s36z"):
        counts = parse_hand(text)
        rows = ranker.rank(counts, 0, 6, [0] * 34, after_draw=True)
        packed = ranker.rank(counts, 0, 6, [0] * 34, after_draw=True, packed=True)
        assert [(kind, list(memoryview(ready).cast("d")), list(memoryview(win).cast("d")),
                 [None if v == 255 else v - 1 for v in after]) for kind, ready, win, after in packed] == rows
    assert any(None in row[3] for row in rows)
    # The module's own reading of the packing is the same.
    assert _outlook.PACKED_PROBE_VALUES == tuple(None if v == 255 else v - 1 for v in range(256))
    with pytest.raises(TypeError):
        ranker.rank(hand, 0, 6, [0] * 34, 4, None, None, True)  # keyword-only
    assert DiscardRanker.rank.__text_signature__.endswith(
        "*, progress=None, after_draw=False, order=None, packed=False, pricing=None, red=None, seen_red=None, "
        "price=None, cancel=None, tegawari=False, shanten_down=False, extra=1, closed=None, threads=1)")
