"""Many hands at once: `analyse_many` against single `Analyst` calls, and `morvel-batch` end to end."""

import concurrent.futures
import contextlib
import csv
import dataclasses
import io
import itertools
import json
import os
import pathlib
import pickle
import random
import signal
import subprocess
import sys
import sysconfig
import textwrap
import time

import pytest

import morvel_analysis as ma
from morvel_analysis import batch as batch_module, batch_command
from morvel_analysis.commands import batch as batch_entry
from morvel_analysis.batch import Request, analyse_many

BATCH = [sys.executable, "-m", "morvel_analysis.batch"]


def deal(rng, drawn, players, melds):
    """A seeded request: a uniform deal, `melds` triplets set aside, a few tiles seen."""
    kinds = [0] + list(range(8, 34)) if players == 3 else list(range(34))
    wall = [k for k in kinds for _ in range(4)]
    rng.shuffle(wall)
    size = (14 if drawn else 13) - 3 * melds
    counts, seen = [0] * 34, [0] * 34
    for k in wall[:size]:
        counts[k] += 1
    for k in wall[size:size + rng.randrange(0, 8)]:
        seen[k] += 1
    free = [k for k in kinds if counts[k] == 0 and seen[k] == 0]
    meld_texts = [ma.tile_name(k)[0] * 3 + ma.tile_name(k)[1] for k in rng.sample(free, melds)]
    return ma.format_hand(counts), meld_texts, ma.format_hand(seen)


def seeded_requests(n, seed=0):
    rng = random.Random(seed)
    out = []
    for i in range(n):
        players = 3 if i % 5 == 4 else 4
        hand, melds, visible = deal(rng, i % 2 == 1, players, i % 3)
        # Some requests override the call's defaults, some give melds as a bare count.
        out.append(Request(hand, melds if i % 4 else len(melds), visible if i % 4 else "",
                           draws=rng.randrange(0, 7) if i % 3 == 0 else None,
                           players=players if players == 3 or i % 2 else None,
                           beam=rng.choice([1, 3]) if i % 7 == 0 else None))
    return out


def single(analyst, req, draws, players, beam):
    """What one `Analyst` call says about `req` under the call's defaults."""
    options = dict(melds=req.melds, visible=req.visible, draws=draws if req.draws is None else req.draws,
                   players=players if req.players is None else req.players,
                   beam=beam if req.beam is None else req.beam)
    count = req.melds if isinstance(req.melds, int) else len(req.melds)
    if len(ma.parse_tiles(req.hand)) == 14 - 3 * count:
        return "discards", tuple(analyst.rank_discards(req.hand, **options))
    return "outlook", analyst.outlook(req.hand, **options)


def check_against_single(results, requests, draws, players=4, beam=None):
    analyst = ma.Analyst()
    assert len(results) == len(requests)
    for result, req in zip(results, requests):
        assert result.error is None, result.error
        assert result.request.hand == req.hand and result.request.visible == req.visible
        kind, value = single(analyst, req, draws, players, beam)
        assert getattr(result, kind) == value
        assert (result.outlook if kind == "discards" else result.discards) is None
        shanten = analyst.shanten(req.hand, req.melds if isinstance(req.melds, int) else len(req.melds))
        assert result.shanten == shanten


REQUESTS = seeded_requests(14)


@pytest.mark.parametrize("make", [
    pytest.param(lambda: concurrent.futures.ProcessPoolExecutor(2), id="process-pool"),
    pytest.param(lambda: concurrent.futures.ThreadPoolExecutor(3), id="thread-pool"),
])
def test_executors_give_the_single_calls_in_input_order(make):
    with make() as executor:
        # A generator has no length, and a window of one task refills after every chunk.
        results = list(analyse_many((r for r in REQUESTS), executor=executor, draws=5, beam=4,
                                    chunk_size=3, window=1))
    assert [r.index for r in results] == list(range(len(REQUESTS)))
    check_against_single(results, REQUESTS, draws=5, beam=4)


def test_default_pool_and_defaults_for_players_and_draws():
    results = list(analyse_many(REQUESTS, workers=2, draws=3, players=4, progress=False))
    check_against_single(results, REQUESTS, draws=3)
    assert all(r.request.draws is not None and r.request.players in (3, 4) for r in results)


def test_plain_strings_are_hands_without_melds():
    hands = ["123m456p789s1122z", "123m456p789s1122z3m", "123m456p789s1122z5z"]
    with concurrent.futures.ThreadPoolExecutor(2) as executor:
        results = list(analyse_many(hands, executor=executor, draws=2))
    check_against_single(results, [Request(h) for h in hands], draws=2)


@pytest.fixture(scope="module")
def dask_client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        yield client


def test_dask_executor_gives_the_single_calls_in_input_order(dask_client):
    results = list(analyse_many(REQUESTS, executor=dask_client.get_executor(), draws=4, chunk_size=2))
    assert [r.index for r in results] == list(range(len(REQUESTS)))
    check_against_single(results, REQUESTS, draws=4)


BAD = [
    (Request("123m456p789s1122x"), "unknown character 'x'"),
    (Request("123m456p789s112z"), "13 or 14 tiles, not 12"),
    (Request("123m456p789s1122z", visible="111z"), "1z is held and visible 5 times"),
    (Request("123m456p789s1122z", players=5), "player count must be 3 or 4"),
    (Request("123m456p789s1122z", players=3), "2m in the hand is out of play"),
    (Request("123m456p789s1122z", draws=-1), "draws must not be negative"),
    (Request("123m456p789s1122z", beam=0), "beam must be at least 1"),
    (Request("1122z3m", melds=["123m", "456p", "12m3p"]), "not a meld"),
    (Request("1z", melds=5), "0 to 4 melds"),
    (Request("1122z3m", melds=True), "melds are a count"),
]


def test_failed_requests_carry_their_message_and_the_batch_goes_on():
    good = seeded_requests(4, seed=9)
    mixed = list(itertools.chain.from_iterable(zip(good, [b for b, _ in BAD[:4]]))) + [b for b, _ in BAD[4:]]
    with concurrent.futures.ThreadPoolExecutor(2) as executor:
        results = list(analyse_many(mixed, executor=executor, draws=3, chunk_size=2))
    assert [r.index for r in results] == list(range(len(mixed)))
    check_against_single(results[0:8:2], good, draws=3)
    failed = results[1:8:2] + results[8:]
    for result, (req, message) in zip(failed, BAD):
        assert not result.ok and message in result.error, (req, result.error)
        assert result.shanten is None and result.outlook is None and result.discards is None
        assert result.to_dict()["error"] == result.error


def test_a_thread_keeps_one_analyst_for_the_batch_and_the_module_functions(monkeypatch):
    made = []
    build = ma.Analyst.__init__

    def counted(self, *args, **kwargs):
        build(self, *args, **kwargs)
        made.append(self)

    monkeypatch.setattr(ma.Analyst, "__init__", counted)
    with concurrent.futures.ThreadPoolExecutor(1) as executor:
        view = executor.submit(ma.outlook, "123m456p789s1122z", draws=2).result()
        (result,) = analyse_many(["123m456p789s1122z"], executor=executor, draws=2)
    assert len(made) == 1 and result.outlook == view


def test_results_pickle_and_have_a_json_form():
    req = [Request("123m456p789s1122z"), Request("1345m", ["111z", "222z", "333z"], "5m"),
           Request("123m456p789s1122z3m", beam=2), Request("123m456p789s111z22z")]
    with concurrent.futures.ThreadPoolExecutor(1) as executor:
        results = list(analyse_many(req, executor=executor, draws=3))
    assert pickle.loads(pickle.dumps(results)) == results
    forms = json.loads(json.dumps([r.to_dict() for r in results]))
    resting, melded, drawn, complete = forms
    assert resting["win"] == list(results[0].outlook.win) and len(resting["ready"]) == 4
    assert resting["improving"] == [{"tile": "1z", "left": 2}, {"tile": "2z", "left": 2}]
    # 1345m waits on 1m (one held) and 2m is no help; the meld tiles and the visible 5m are out.
    assert melded["melds"] == ["111z", "222z", "333z"] and melded["improving"] == [{"tile": "1m", "left": 3}]
    assert melded["visible"] == "5m" and melded["shanten"] == 0
    assert [d["tile"] for d in drawn["discards"]] == [d.tile for d in results[2].discards]
    assert drawn["discards"][0]["win"] == list(results[2].discards[0].outlook.win)
    assert drawn["beam"] == 2 and drawn["draws"] == 3 and drawn["players"] == 4
    assert complete["shanten"] == -1 and complete["discards"] == []


def test_native_results_unread_pickle_and_read_alike_from_many_threads():
    # Their discards are made on first read; before it they pickle, and threads reading at once
    # all get the single call's.
    hands = ["123m456p78s11z357p1m", "258m1278p13789s26z", "123m456p789s1122z3m"]
    expected = [single(ma.Analyst(), Request(h), 4, 4, None)[1] for h in hands]
    for r, want in zip(pickle.loads(pickle.dumps(list(analyse_many(hands, draws=4, workers=2)))), expected):
        assert r.discards == want
    unread = list(analyse_many(hands, draws=4, workers=2))
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        seen = list(pool.map(lambda r: r.discards, unread * 8))
    assert seen == expected * 8
    assert all("_rows" not in r.__dict__ for r in unread)


class RunOnResult(concurrent.futures.Future):
    """A future whose call runs when its result is asked for, so a test sees every state."""

    def __init__(self, call, interrupt):
        super().__init__()
        self.call, self.interrupt = call, interrupt

    def result(self, timeout=None):
        if self.interrupt:
            raise KeyboardInterrupt
        if not self.done() and self.set_running_or_notify_cancel():
            self.set_result(self.call())
        return super().result(timeout)


class OnDemand(concurrent.futures.Executor):
    def __init__(self, interrupt_at=None):
        self.futures, self.interrupt_at = [], interrupt_at

    def submit(self, fn, /, *args, **kwargs):
        self.futures.append(RunOnResult(lambda: fn(*args, **kwargs), len(self.futures) == self.interrupt_at))
        return self.futures[-1]


def test_reads_input_only_a_window_ahead_and_cancels_the_rest_when_closed():
    pulled = 0

    def endless():
        nonlocal pulled
        for hand in itertools.cycle(["123m456p789s1122z", "123m456p789s1122z3m"]):
            pulled += 1
            yield Request(hand)

    executor = OnDemand()
    results = analyse_many(endless(), executor=executor, draws=2, chunk_size=3, window=4)
    first = list(itertools.islice(results, 10))
    results.close()
    assert [r.index for r in first] == list(range(10))
    check_against_single(first, [Request(h) for h in ["123m456p789s1122z", "123m456p789s1122z3m"] * 5], draws=2)
    # Ten results take four tasks of three; no more than a window of tasks waits beyond them.
    assert 4 < len(executor.futures) <= 4 + 4 and pulled == 3 * len(executor.futures)
    assert [f.cancelled() for f in executor.futures] == [False] * 4 + [True] * (len(executor.futures) - 4)


def test_an_interrupt_propagates_and_cancels_the_tasks_waiting():
    executor = OnDemand(interrupt_at=1)
    results = analyse_many(REQUESTS, executor=executor, draws=2, chunk_size=2, window=3)
    with pytest.raises(KeyboardInterrupt):
        for _ in results:
            pass
    assert len(executor.futures) >= 3
    assert [f.cancelled() for f in executor.futures] == [False, False] + [True] * (len(executor.futures) - 2)


def test_melds_as_one_string_are_refused():
    with pytest.raises(TypeError, match="not one string"):
        Request("1345m", "111z")


@pytest.mark.parametrize("kwargs", [{"chunk_size": 0}, {"window": 0}, {"workers": 0}, {"order": "best"},
                                    {"order": "points"}])
def test_bad_settings_are_refused_at_the_call(kwargs):
    with pytest.raises(ValueError, match=next(iter(kwargs))):
        analyse_many([], **kwargs)


def wait_until(condition, seconds=600):
    """Polls `condition` for at most `seconds`, far longer than it should ever take; its value."""
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.02)
    return condition()


def test_the_native_call_gives_the_single_calls_on_any_number_of_threads():
    # A block of one, a block holding refusals the single call explains, and far more requests
    # than threads.
    requests = REQUESTS + [Request("123m456p789s1122z", visible="1111z"), Request("11z"),
                           Request("123m456p789s1122z", draws=10 ** 12), Request("1345m", 5)]
    for threads, window in [(1, 1), (3, 2), (16, 64)]:
        results = list(analyse_many(requests, workers=threads, draws=4, chunk_size=1, window=window,
                                    progress=False))
        assert [r.index for r in results] == list(range(len(requests)))
        check_against_single(results[:len(REQUESTS)], REQUESTS, draws=4)
        # What a single call gives, field for field, the refusals' messages included.
        assert results == [batch_module._analyse(i, req, 4, 4, None) for i, req in enumerate(requests)]
        assert [r.ok for r in results[-4:]] == [False] * 4


def test_workers_past_the_hands_start_no_more_threads_than_hands():
    # Each thread keeps a ranker and a solver: ten million for one hand would be tens of gigabytes.
    [result] = analyse_many(["123m456p789s1122z3m"], workers=10 ** 7, draws=2, progress=False)
    assert result.ok and result.discards[0].tile == "3m"


def test_the_native_call_needs_no_main_guard(tmp_path):
    # A script read from standard input, no guard: nothing starts another process.
    script = "from morvel_analysis.batch import analyse_many\n" \
             "print([r.shanten for r in analyse_many(['123m456p789s1122z3m'] * 3, draws=2)])\n"
    proc = subprocess.run([sys.executable, "-"], input=script, capture_output=True, text=True, cwd=tmp_path,
                          timeout=120)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "[0, 0, 0]\n", "")


@pytest.mark.skipif(os.environ.get("MORVEL_SANITIZED") == "1",
                    reason="the sanitizers' allocator is not fork-safe while other threads allocate: a child forked "
                    "then can hang in its first allocation")
def test_a_child_forked_while_the_threads_run_answers_alone_and_ends_at_once(tmp_path):
    # The child has none of the parent's threads: the hands they were answering are queued
    # again, its collect answers them itself, and neither cancel nor the exit waits for a thread.
    script = textwrap.dedent("""
        import os, sys, time
        import morvel_analysis
        from morvel_analysis._outlook import ManyHands
        from morvel_analysis.notation import parse_hand
        far = (bytes(parse_hand("147m25678p69s267z")), 0, bytes(34), False, 3, 4, None)  # most of a second
        near = (bytes(parse_hand("123m456p78s11z357p")), 0, bytes(34), False, 4, 4, None)
        many = ManyHands(morvel_analysis.load_payload())
        many.submit([far, far, near], 2)
        time.sleep(0.1)  # both threads inside the far hands
        pid = os.fork()
        if pid == 0:
            many.cancel()
            many.submit([near], 2)
            got = many.collect(60.0)
            while len(got) < 1:
                got += many.collect(60.0)
            os._exit(0 if [n for n, _ in got] == [3] else 3)
        assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
        pid = os.fork()
        if pid == 0:
            sys.exit(0)  # the object is let go at exit in this child, where its threads are not
        assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
        pid = os.fork()
        if pid == 0:
            many.submit([near], 1)  # queued behind the far hands the parent's threads held
            numbers = set()
            while 3 not in numbers:
                numbers |= {n for n, _ in many.collect(60.0)}
            os._exit(0 if numbers == {0, 1, 2, 3} else 3)
        assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
        many.cancel()
        print("done", flush=True)
    """)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path,
                          timeout=300)
    assert (proc.returncode, proc.stdout.strip()) == (0, "done"), proc.stderr


# The command, in a child process.

def test_a_script_without_the_main_guard_gets_one_clear_line_with_a_process_pool(tmp_path):
    script = tmp_path / "unguarded.py"
    script.write_text(textwrap.dedent("""
        import concurrent.futures, multiprocessing
        from morvel_analysis.batch import analyse_many
        pool = concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn"))
        print(len(list(analyse_many(["123m456p789s1122z"], executor=pool, draws=2))))
    """))
    proc = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert proc.returncode == 1 and proc.stdout == ""
    last = proc.stderr.strip().splitlines()[-1]
    assert last.startswith("RuntimeError: a worker process of the pool ended; ") and "__main__" in last
    assert "bootstrapping phase" not in proc.stderr  # the standard library's own explanation never comes


LINES = [
    "123m456p789s1122z3m",
    "# a comment",
    "",
    "123m 456p 789s 1122z   # spaces and a trailing comment",
    '{"hand": "1345m", "melds": ["111z", "222z", "333z"], "visible": "5m"}',
    '{"hand": "3456m", "melds": 3}',
    "123m456p789s111z22z",
    "19m19p19s1234567z1m",
]
GOOD = [(1, Request("123m456p789s1122z3m")), (4, Request("123m 456p 789s 1122z")),
        (5, Request("1345m", ["111z", "222z", "333z"], "5m")), (6, Request("3456m", 3)),
        (7, Request("123m456p789s111z22z")), (8, Request("19m19p19s1234567z1m"))]


def batch(tmp_path, *argv, stdin=None, check=None):
    proc = subprocess.run(BATCH + ["--draws", "3", "--workers", "2", *map(str, argv)], input=stdin,
                          capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert "Traceback" not in proc.stderr
    if check is not None:
        assert proc.returncode == check, proc.stderr
    return proc


def read_records(path_or_text, fmt):
    # Bytes decoded, not read_text, whose newline translation would change what fields hold.
    text = path_or_text.read_bytes().decode() if hasattr(path_or_text, "read_bytes") else path_or_text
    if fmt == "csv":
        rows = list(csv.DictReader(io.StringIO(text)))
        return {int(r["line"]): r for r in rows}
    return {r["line"]: r for r in map(json.loads, text.splitlines())}


def expected_row(analyst, req):
    """The flat facts a record must carry, from single calls: shanten, cut, final ready and win."""
    kind, value = single(analyst, req, 3, 4, None)
    count = req.melds if isinstance(req.melds, int) else len(req.melds)
    shanten = analyst.shanten(req.hand, count)
    if kind == "outlook":
        return shanten, "", value.ready[-1], value.win[-1], value.improving
    if not value:
        return shanten, "", None, None, ()
    best = value[0]
    return shanten, best.tile, best.outlook.ready[-1], best.outlook.win[-1], best.outlook.improving


def check_records(records, fmt, good=GOOD):
    analyst = ma.Analyst()
    assert sorted(records) == [n for n, _ in good]
    for number, req in good:
        rec = records[number]
        shanten, cut, ready, win, improving = expected_row(analyst, req)
        assert rec["hand"] == req.hand
        if fmt == "csv":
            assert int(rec["shanten"]) == shanten and rec["discard"] == cut
            assert rec["ready"] == ("" if ready is None else repr(ready))
            assert rec["win"] == ("" if win is None else repr(win))
            assert rec["improving"] == " ".join(f"{d.tile}x{d.left}" for d in improving)
        else:
            assert rec["shanten"] == shanten
            if "discards" in rec:
                _, ranked = single(analyst, req, 3, 4, None)
                assert rec["best"] == (cut or None)
                assert [(d["tile"], d["ready"], d["win"]) for d in rec["discards"]] == \
                    [(d.tile, d.outlook.ready[-1], d.outlook.win[-1]) for d in ranked]
            else:
                assert (rec["ready"], rec["win"]) == (ready, win)
                assert rec["improving"] == [{"tile": d.tile, "left": d.left} for d in improving]


@pytest.mark.parametrize("fmt, name, flags", [
    ("jsonl", "out.jsonl", []), ("csv", "out.csv", []), ("csv", "out.txt", ["--format", "csv"]),
    ("jsonl", "out.csv", ["--format", "jsonl"]),
])
def test_command_writes_one_record_per_hand_line(tmp_path, fmt, name, flags):
    (tmp_path / "hands.txt").write_text("\n".join(LINES) + "\n")
    out = tmp_path / name
    batch(tmp_path, "hands.txt", "-o", out.name, *flags, check=0)
    check_records(read_records(out, fmt), fmt)
    if fmt == "csv":
        assert out.read_text().splitlines()[0] == \
            "line,hand,melds,visible,draws,players,beam,shanten,discard,ready,win,improving"


@pytest.mark.parametrize("line, message", [
    ("123m456p789s1122q", "unknown character 'q'"),
    ('{"hand": "123m456p789s1122z"', "not JSON"),
    ('{"hand": 5}', '"hand" must be a string'),
    ('{"hand": "123m456p789s1122z", "meld": 1}', "unknown key 'meld'"),
    ('{"hand": "1345m", "melds": ["111z", "22z"]}', "not a meld"),
    ("123m456p789s1122z1z1z", "13 or 14 tiles, not 15"),
    ('{"hand": "123m456p789s1122z", "visible": "1111z"}', "1z is held and visible 6 times"),
    # Numbers past what the core takes: the line alone is refused, not the block sent with it.
    ('{"hand": "123m456p789s1122z", "draws": 100000000000000000000}', "draws must fit in a signed 64-bit integer"),
    ('{"hand": "123m456p789s1122z3m", "beam": 4294967296}', "beam must be 0 to 4294967295"),
])
def test_a_bad_line_is_reported_by_number_and_the_rest_written(tmp_path, line, message):
    lines = LINES[:4] + [line] + LINES[4:]
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    proc = batch(tmp_path, "hands.txt", check=2)
    reported = proc.stderr.splitlines()
    assert len(reported) == 1 and reported[0].startswith("line 5: ") and message in reported[0], reported
    check_records(read_records(proc.stdout, "jsonl"), "jsonl", [(n + (n >= 5), req) for n, req in GOOD])


def test_standard_input_gives_what_the_file_gives(tmp_path):
    text = "\n".join(LINES) + "\n"
    (tmp_path / "hands.txt").write_text(text)
    from_file = batch(tmp_path, "hands.txt", check=0).stdout
    assert sorted(batch(tmp_path, "-", stdin=text, check=0).stdout.splitlines()) == sorted(from_file.splitlines())
    assert from_file
    assert batch(tmp_path, "hands.txt", "--ordered", check=0).stdout == batch(tmp_path, "-", "--ordered", stdin=text,
                                                                             check=0).stdout


# A hand of a tenth of a second or more, then near hands of about a millisecond each.
MIDDLE = '{"hand": "147m2578p69s2677z", "draws": 8}'
NEAR = ["123m456p78s11z357p" + t for t in ("1m", "9m", "5p", "2s", "3z")] * 4


@pytest.mark.parametrize("ordered", [False, True])
def test_records_go_out_as_their_hands_finish_unless_ordered(tmp_path, ordered):
    (tmp_path / "hands.txt").write_text("\n".join([MIDDLE] + NEAR) + "\n")
    flags = ["--ordered"] if ordered else []
    lines = [json.loads(line)["line"] for line in batch(tmp_path, "hands.txt", *flags, check=0).stdout.splitlines()]
    assert sorted(lines) == list(range(1, len(NEAR) + 2))
    # The near hands on the other thread are all done while the first one runs.
    assert lines == sorted(lines) if ordered else lines[-1] == 1


def test_unordered_results_come_as_they_finish_and_equal_the_ordered_ones():
    requests = [Request("147m25678p69s267z", draws=17)] + [Request(h) for h in NEAR]  # the first takes seconds
    results = analyse_many(requests, draws=6, workers=2, ordered=False, progress=False)
    first = [next(results) for _ in NEAR]
    results.close()
    assert sorted(r.index for r in first) == list(range(1, len(NEAR) + 1))
    ordered = list(analyse_many(requests[1:], draws=6, workers=2, progress=False))
    assert [r.index for r in ordered] == list(range(len(NEAR)))
    for r in first:
        assert r.discards == ordered[r.index - 1].discards and r.shanten == ordered[r.index - 1].shanten


@pytest.mark.parametrize("fmt", ["jsonl", "csv"])
@pytest.mark.parametrize("keep, torn", [(2, True), (0, True), (3, False)])
def test_a_rerun_skips_the_lines_already_written(tmp_path, fmt, keep, torn):
    (tmp_path / "hands.txt").write_text("\n".join(LINES) + "\n")
    out = tmp_path / f"out.{fmt}"
    batch(tmp_path, "hands.txt", "-o", out.name, check=0)
    full = out.read_text().splitlines(keepends=True)
    header = 1 if fmt == "csv" else 0
    kept = full[:header + keep]
    # A torn last line is the start of a record whose line number is not yet done.
    out.write_text("".join(kept) + (full[header + keep][:12] if torn else ""))
    proc = batch(tmp_path, "hands.txt", "-o", out.name, check=0)
    lines = out.read_text().splitlines(keepends=True)
    assert lines[:header + keep] == kept
    assert sorted(lines) == sorted(full)  # every record once, the header once
    assert proc.stderr == ""


@pytest.mark.parametrize("fmt", ["jsonl", "csv"])
@pytest.mark.parametrize("change, refused", [
    (lambda lines: lines, None),
    (lambda lines: [lines[0].replace("3m", "4m")] + lines[1:], 1),  # another hand on line 1
    (lambda lines: lines[:3] + ["# now a comment"] + lines[4:], 4),  # a done line now gives nothing
    (lambda lines: lines[:5], 6),  # a shorter input: records beyond it
    (lambda lines: lines[:4] + [lines[4].replace('"5m"', '"6m"')] + lines[5:], 5),  # other visible tiles
], ids=["same", "other-hand", "now-a-comment", "shorter", "other-visible"])
def test_a_rerun_goes_on_only_with_the_input_and_settings_that_wrote_the_output(tmp_path, fmt, change, refused):
    (tmp_path / "hands.txt").write_text("\n".join(LINES) + "\n")
    out = tmp_path / f"out.{fmt}"
    batch(tmp_path, "hands.txt", "-o", out.name, check=0)
    written = out.read_bytes()
    (tmp_path / "hands.txt").write_text("\n".join(change(list(LINES))) + "\n")
    proc = batch(tmp_path, "hands.txt", "-o", out.name, check=0 if refused is None else 2)
    if refused is not None:
        assert proc.stderr.splitlines() == [
            f"morvel-batch: error: {out.name} holds a record of input line {refused} that this input and these "
            "settings do not give; choose another output"]
    assert out.read_bytes() == written  # nothing added, nothing taken away


@pytest.mark.parametrize("flags", [["--draws", "4"], ["--players", "3"], ["--beam", "2"], ["--tegawari"],
                                   ["--shanten-down"]])
def test_a_rerun_with_other_settings_is_refused(tmp_path, flags):
    lines = ["123456789p1122z3z", "19m19p19s1234567z1m"]  # valid with three players too
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    batch(tmp_path, "hands.txt", "-o", "out.jsonl", check=0)
    proc = batch(tmp_path, "hands.txt", "-o", "out.jsonl", *flags, check=2)
    assert "holds a record of input line 1 that this input and these settings do not give" in proc.stderr


def test_a_rerun_refuses_an_output_it_did_not_write(tmp_path):
    (tmp_path / "hands.txt").write_text("\n".join(LINES) + "\n")
    (tmp_path / "out.jsonl").write_text("not a record\n")
    proc = batch(tmp_path, "hands.txt", "-o", "out.jsonl", check=2)
    assert proc.stderr.startswith("morvel-batch: error: out.jsonl line 1 is not a jsonl record")
    assert (tmp_path / "out.jsonl").read_text() == "not a record\n"


@pytest.mark.parametrize("argv, message", [
    ([], "the following arguments are required: input"),
    (["hands.txt", "--draws", "-1"], "--draws must not be negative"),
    (["hands.txt", "--beam", "0"], "--beam must be at least 1"),
    (["hands.txt", "--players", "5"], "invalid choice: 5"),
    (["hands.txt", "--workers", "0"], "--workers must be at least 1"),
    (["hands.txt", "--format", "xml"], "invalid choice: 'xml'"),
    (["hands.txt", "--draws", "x"], "invalid int value: 'x'"),
    (["missing.txt"], "missing.txt: No such file or directory"),
    (["hands.txt", "-o", "no/such/dir/out.jsonl"], "No such file or directory"),
    (["hands.txt", "--scheduler", "tcp://h:1", "--workers", "2"], "--workers is for local threads"),
    (["hands.txt", "--extra", "2"], "--extra goes with --tegawari or --shanten-down"),
    (["hands.txt", "--tegawari", "--extra", "4"], "--extra must be 0 to 3"),
    (["hands.txt", "--shanten-down", "--extra", "x"], "invalid int value: 'x'"),
])
def test_a_bad_argument_is_one_line_and_status_2(tmp_path, argv, message):
    (tmp_path / "hands.txt").write_text(LINES[0] + "\n")
    proc = subprocess.run(BATCH + argv, capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert proc.returncode == 2 and proc.stdout == ""
    assert len(proc.stderr.splitlines()) == 1 and message in proc.stderr, proc.stderr


def test_the_command_lives_apart_from_the_batch_library():
    # The library imports nothing of the command; the command's old module is its alias.
    assert sorted(batch_module.__all__) == ["Request", "Result", "analyse_many"]
    for name in ("main", "run", "parse"):
        with pytest.raises(AttributeError, match=f"no attribute '{name}'"):
            getattr(batch_module, name)
    assert (batch_command.run, batch_command.main) == (batch_entry.run, batch_entry.main)


def installed_script(name):
    script = pathlib.Path(sysconfig.get_path("scripts")) / name
    if not script.exists():
        pytest.skip(f"{name} is not installed in this environment")
    return [str(script)]


@pytest.mark.parametrize("command", [
    pytest.param(lambda: BATCH, id="python-m-batch"),
    pytest.param(lambda: [sys.executable, "-m", "morvel_analysis.batch_command"], id="python-m-batch_command"),
    pytest.param(lambda: [sys.executable, "-m", "morvel_analysis.commands.batch"], id="python-m-commands.batch"),
    pytest.param(lambda: installed_script("morvel-batch"), id="morvel-batch"),
])
def test_each_way_to_start_the_command_writes_the_records(tmp_path, command):
    (tmp_path / "hands.txt").write_text("\n".join(LINES) + "\n")
    proc = subprocess.run(command() + ["hands.txt", "--draws", "3", "--workers", "2"], capture_output=True,
                          text=True, cwd=tmp_path, timeout=300)
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    check_records(read_records(proc.stdout, "jsonl"), "jsonl")


def test_scheduler_without_dask_is_one_line_and_status_2(tmp_path):
    (tmp_path / "hands.txt").write_text(LINES[0] + "\n")
    script = ("import sys; sys.modules['distributed'] = None; from morvel_analysis.commands import batch; "
              "sys.exit(batch.run(['hands.txt', '--scheduler', 'tcp://h:1']))")
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert proc.returncode == 2
    assert proc.stderr.splitlines() == [
        "morvel-batch: error: --scheduler needs Dask's distributed package: pip install 'morvel_native[dask]'"]


def test_command_on_a_dask_scheduler(tmp_path, dask_client):
    (tmp_path / "hands.txt").write_text("\n".join(LINES) + "\n")
    proc = subprocess.run(BATCH + ["hands.txt", "--draws", "3", "--scheduler", dask_client.cluster.scheduler_address],
                          capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert proc.returncode == 0, proc.stderr
    check_records(read_records(proc.stdout, "jsonl"), "jsonl")


def slow_input(tmp_path, n=3000):
    rng = random.Random(5)
    lines = [deal(rng, False, 4, 0)[0] for _ in range(n)]
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")


def restore_sigint():
    # A shell that starts a job in the background has it ignore SIGINT; take it back.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def test_ctrl_c_keeps_the_lines_written_and_exits_130(tmp_path):
    slow_input(tmp_path)
    out = tmp_path / "out.jsonl"
    proc = subprocess.Popen(BATCH + ["hands.txt", "-o", out.name, "--draws", "17", "--workers", "2"],
                            stderr=subprocess.PIPE, text=True, cwd=tmp_path, preexec_fn=restore_sigint)
    try:
        while proc.poll() is None and not (out.exists() and b"\n" in out.read_bytes()):
            time.sleep(0.02)
        proc.send_signal(signal.SIGINT)
        err = proc.communicate(timeout=120)[1]
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 130, err
    assert err.count("\n") == 1 and err.startswith("morvel-batch: interrupted; ")
    records = read_records(out, "jsonl")  # every kept line whole
    assert 1 <= len(records) < 3000 and out.read_bytes().endswith(b"\n")
    assert f"; {len(records)} records written" in err


def test_a_closed_output_pipe_ends_quietly(tmp_path):
    slow_input(tmp_path, 400)
    proc = subprocess.Popen(BATCH + ["hands.txt", "--draws", "2", "--workers", "2"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=tmp_path)
    try:
        # The records outgrow a pipe's buffer, so the child is still writing when it closes.
        assert json.loads(proc.stdout.readline())["line"] in range(1, 401)
        proc.stdout.close()
        err = proc.communicate(timeout=120)[1]
    finally:
        if proc.poll() is None:
            proc.kill()
    assert err == b"" and proc.returncode == 141


def test_each_kind_of_bad_line_is_reported_and_the_run_goes_on(tmp_path):
    # Numbered as grep -n numbers them: a byte-order mark before line 1 is not part of it, and a
    # lone carriage return inside a line starts no new one.
    deep = '{"hand": ' + "[" * 100_000 + "]" * 100_000 + "}"
    lines = [b"\xef\xbb\xbf" + LINES[0].encode(), b"12\xff3m", deep.encode(),
             ('{"hand": "123m456p789s1122z", "draws": ' + "9" * 5000 + "}").encode(),
             b"123m456p\r789s1122z", b"[" * 100_000, LINES[7].encode()]
    (tmp_path / "hands.txt").write_bytes(b"\n".join(lines) + b"\n")
    proc = batch(tmp_path, "hands.txt", check=2)
    reported = proc.stderr.splitlines()
    assert [line.split(":", 1)[0] for line in reported] == ["line 2", "line 3", "line 4", "line 6"]
    assert "not UTF-8" in reported[0] and "nested too deeply" in reported[1] and "digits" in reported[2]
    assert max(map(len, reported)) < 400  # a long line is not echoed whole
    records = read_records(proc.stdout, "jsonl")
    assert sorted(records) == [1, 5, 7]
    assert records[5]["hand"] == "123m456p\r789s1122z" and records[1]["hand"] == LINES[0]


@pytest.mark.parametrize("fmt", ["jsonl", "csv"])
def test_an_output_that_cannot_be_written_is_one_line_and_no_torn_record(tmp_path, fmt):
    import resource

    slow_input(tmp_path, 60)
    out = tmp_path / f"out.{fmt}"

    def small_files():
        # Past the limit a write fails with EFBIG, as on a full disk, once SIGXFSZ is ignored.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1500, 1500))

    proc = subprocess.run(BATCH + ["hands.txt", "-o", out.name, "--draws", "1", "--workers", "1", "--no-progress"],
                          capture_output=True, text=True, cwd=tmp_path, timeout=300, preexec_fn=small_files)
    assert proc.returncode == 1 and "Traceback" not in proc.stderr
    assert proc.stderr.splitlines() == [f"morvel-batch: error: cannot write {out.name}: File too large"]
    kept = out.read_bytes()
    assert 0 < len(kept) <= 1500 and kept.endswith(b"\n")
    # What is there is whole, and a rerun without the limit completes it, each record once.
    batch(tmp_path, "hands.txt", "-o", out.name, "--draws", "1", "--no-progress", check=0)
    assert sorted(read_records(out, fmt)) == list(range(1, 61))
    body = out.read_text().splitlines()
    assert len(body) == 60 + (fmt == "csv")


@pytest.mark.parametrize("redirect, status, message", [
    ("> /dev/full", 1, "morvel-batch: error: cannot write standard output: No space left on device"),
    (">&-", 1, "morvel-batch: error: standard output is closed; name an output with -o"),
    ("-o .", 2, "morvel-batch: error: .: Is a directory"),
])
def test_bad_outputs_are_one_line(tmp_path, redirect, status, message):
    (tmp_path / "hands.txt").write_text("\n".join(LINES) + "\n")
    command = " ".join(BATCH + ["hands.txt", "--draws", "2", "--workers", "1"]) + " " + redirect
    proc = subprocess.run(["sh", "-c", command], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert (proc.returncode, proc.stderr.splitlines()) == (status, [message])


@pytest.mark.parametrize("output, status, note", [
    # A device is written and never read back: /dev/full reads as endless zeros.
    ("/dev/full", 1, "morvel-batch: error: cannot write /dev/full: No space left on device"),
    ("/dev/null", 0, None),
    ("fifo", 0, "morvel-batch: fifo is a pipe, which cannot be read back: a rerun starts again rather than resuming"),
])
def test_an_output_that_is_not_a_file_is_written_without_resuming(tmp_path, output, status, note):
    if not os.path.exists("/dev/full"):
        pytest.skip("needs /dev/full")
    (tmp_path / "hands.txt").write_text("\n".join(LINES) + "\n")
    reader = None
    if output == "fifo":
        os.mkfifo(tmp_path / "fifo")
        reader = subprocess.Popen(["cat", "fifo"], stdout=subprocess.PIPE, cwd=tmp_path)
    proc = batch(tmp_path, "hands.txt", "-o", output, "--no-progress")
    assert (proc.returncode, proc.stderr.splitlines()) == (status, [note] if note else [])
    if reader is not None:
        check_records(read_records(reader.communicate(timeout=60)[0].decode(), "jsonl"), "jsonl")


def test_an_output_line_longer_than_any_record_is_refused_unread(tmp_path):
    (tmp_path / "hands.txt").write_text(LINES[0] + "\n")
    out = tmp_path / "out.jsonl"
    out.write_bytes(b"0" * ((1 << 24) + 10))  # no line break: read whole, it would be one line
    proc = batch(tmp_path, "hands.txt", "-o", out.name, check=2)
    assert proc.stderr.splitlines() == [
        "morvel-batch: error: out.jsonl line 1 is not a jsonl record of morvel-batch; remove it or choose another output"]
    assert out.stat().st_size == (1 << 24) + 10


@pytest.mark.parametrize("text", ["", "\n# only a comment\n\n"])
def test_an_input_without_hands_says_so(tmp_path, text):
    (tmp_path / "hands.txt").write_text(text)
    proc = batch(tmp_path, "hands.txt", check=0)
    assert proc.stdout == ""
    assert proc.stderr == "morvel-batch: the input holds no hands (only blank and # comment lines, or nothing)\n"


def test_a_second_run_on_one_output_is_refused(tmp_path):
    import fcntl

    (tmp_path / "hands.txt").write_text("\n".join(LINES) + "\n")
    out = tmp_path / "out.jsonl"
    with open(out, "a+b") as held:
        fcntl.flock(held.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)  # as a run in progress holds it
        proc = batch(tmp_path, "hands.txt", "-o", out.name, check=2)
        assert proc.stderr.splitlines() == ["morvel-batch: error: out.jsonl is being written by another morvel-batch run"]
        assert out.read_bytes() == b""
    batch(tmp_path, "hands.txt", "-o", out.name, check=0)
    check_records(read_records(out, "jsonl"), "jsonl")


@pytest.mark.parametrize("cut", [None, "inside the quotes", "after the quotes"])
def test_csv_whose_fields_hold_line_breaks_resumes(tmp_path, cut):
    # A JSON line may give a hand whose spaces are line breaks; its CSV field is quoted.
    lines = LINES + ['{"hand": "123m\\n456p\\r\\n789s 1122z3m"}', "19m19p19s1234567z2m"]
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    out = tmp_path / "out.csv"
    # In input order, so that the file a rerun completes is the whole one byte for byte.
    batch(tmp_path, "hands.txt", "-o", out.name, "--ordered", check=0)
    full = out.read_bytes()
    if cut is not None:
        start = full.index(b'"123m')
        end = full.index(b"456p", start) if cut == "inside the quotes" else full.index(b'1122z3m"', start) + 8
        out.write_bytes(full[:end])
    batch(tmp_path, "hands.txt", "-o", out.name, "--ordered", check=0)
    assert out.read_bytes() == full
    records = read_records(out, "csv")
    assert records[len(LINES) + 1]["hand"] == "123m\n456p\r\n789s 1122z3m"


@pytest.mark.skipif(os.environ.get("MORVEL_SANITIZED") == "1", reason="signals under the sanitizer preload are slow")
def test_ctrl_c_stops_every_thread_of_the_native_call(tmp_path):
    script = textwrap.dedent("""
        import signal, sys, time
        signal.signal(signal.SIGINT, signal.default_int_handler)
        from morvel_analysis.batch import analyse_many
        far = ["147m25678p69s267z", "1478m2589p369s13z", "147m258p369s1234z"] * 8  # seconds each
        print("started", flush=True)
        start = time.monotonic()
        try:
            for _ in analyse_many(far, workers=4, draws=17, progress=False):
                pass
        except KeyboardInterrupt:
            print("stopped", flush=True)
    """)
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        assert proc.stdout.readline().strip() == "started"
        time.sleep(1.0)  # into the native call
        signalled = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=120)
        took = time.monotonic() - signalled
    finally:
        proc.kill()
        proc.wait()
    assert (out.strip(), proc.returncode) == ("stopped", 0)
    assert took < 20  # the far hands left would take minutes


@pytest.mark.skipif(os.environ.get("MORVEL_SANITIZED") == "1", reason="signals under the sanitizer preload are slow")
def test_ctrl_c_during_a_slow_hand_keeps_every_hand_finished_after_it(tmp_path):
    # Far hands of many seconds each before and after the near ones: whatever the machine's
    # speed, some are unfinished when the near ones are written, milliseconds in.
    far = '{"hand": "147m25678p69s267z", "draws": 17}'
    lines = [far] + NEAR + [far] * 8
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    out = tmp_path / "out.jsonl"
    near = set(range(2, len(NEAR) + 2))

    def written():
        return set(read_records(out, "jsonl")) if out.exists() and out.read_bytes().endswith(b"\n") else set()

    proc = subprocess.Popen(BATCH + ["hands.txt", "-o", out.name, "--draws", "6", "--workers", "2", "--no-progress"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        assert wait_until(lambda: near <= written(), seconds=60)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
        proc.wait()
    kept = set(read_records(out, "jsonl"))
    assert proc.returncode == 130
    assert f"{len(kept)} records written" in err
    assert near <= kept and len(kept) < len(lines)


@pytest.mark.parametrize("how", [signal.SIGKILL, signal.SIGTERM], ids=["kill-9", "term"])
def test_a_run_killed_mid_way_leaves_whole_records_that_a_rerun_completes(tmp_path, how):
    # One thread: blocks of 128 near hands, each written some 0.1 s after the last, so the
    # signal lands mid-way.
    rng, analyst, lines = random.Random(9), ma.Analyst(), []
    while len(lines) < 1500:
        hand = deal(rng, True, 4, 0)[0]
        if 1 <= analyst.shanten(hand) <= 3:
            lines.append(hand)
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    out = tmp_path / "out.jsonl"
    argv = BATCH + ["hands.txt", "-o", out.name, "--draws", "12", "--workers", "1", "--no-progress"]
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=tmp_path)
    try:
        assert wait_until(lambda: proc.poll() is not None or (out.exists() and out.read_bytes().count(b"\n") >= 5))
        proc.send_signal(how)
        proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == -how  # nothing of it lives on: its threads died with it
    kept = read_records(out, "jsonl")
    assert 5 <= len(kept) < 1500
    subprocess.run(argv, capture_output=True, cwd=tmp_path, timeout=600, check=True)
    records = read_records(out, "jsonl")
    assert sorted(records) == list(range(1, 1501)) and out.read_text().count("\n") == 1500
    assert all(records[n] == rec for n, rec in kept.items())


@pytest.mark.skipif(os.environ.get("MORVEL_SANITIZED") == "1", reason="signals under the sanitizer preload are slow")
def test_ctrl_c_still_gives_the_results_already_answered(tmp_path):
    # Four in flight at once: the near hands are answered, then Ctrl-C lands in the far ones.
    script = textwrap.dedent("""
        import signal
        signal.signal(signal.SIGINT, signal.default_int_handler)
        from morvel_analysis.batch import analyse_many
        hands = ["123m456p789s1122z3m"] * 4 + ["147m25678p69s267z"] * 4
        got = 0
        print("started", flush=True)
        try:
            for r in analyse_many(hands, workers=1, draws=17, chunk_size=1, window=4, progress=False):
                got += 1
        except KeyboardInterrupt:
            print("got", got, flush=True)
    """)
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        assert proc.stdout.readline().strip() == "started"
        time.sleep(1.5)  # into the far block
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=120)
    finally:
        proc.kill()
        proc.wait()
    assert (out.strip(), proc.returncode) == ("got 4", 0)


def test_points_records_carry_the_single_calls_expected_points_and_resume_only_alike(tmp_path):
    lines = ["234m456p678s1367p1z", "23455m456p678s67p1m", '{"hand": "23455m67p", "melds": ["123m", "789s"]}']
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    flags = ["--points", "--seat", "2z", "--dora", "1m"]
    records = read_records(batch(tmp_path, "hands.txt", *flags, check=0).stdout, "jsonl")
    scoring = ma.Scoring(seat_wind="2z", dora="1m")
    # The indicator lies face up: the records' visible tiles hold it.
    assert [r["visible"] for r in records.values()] == ["1m"] * 3
    ranked = ma.rank_discards(lines[0], draws=3, visible="1m", scoring=scoring)
    assert [(d["tile"], d["points"], d["expected_points"], d["points_win"]) for d in records[1]["discards"]] == [
        (d.tile, d.outlook.points[-1], d.outlook.expected_points[-1], d.outlook.points_win[-1]) for d in ranked]
    view = ma.outlook("23455m67p", melds=["123m", "789s"], draws=3, visible="1m", scoring=scoring)
    assert (records[3]["points"], records[3]["expected_points"]) == (view.points[-1], view.expected_points[-1]) == (0, 0)
    assert records[1]["scoring"] == {"seat": "2z", "round": "1z", "dora": "1m", "riichi": True, "order": "win"}
    # An output written with points resumes only with the same points settings.
    (tmp_path / "hands.txt").write_text("\n".join(lines[:2]) + "\n")
    batch(tmp_path, "hands.txt", "-o", "out.jsonl", *flags, check=0)
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    refused = batch(tmp_path, "hands.txt", "-o", "out.jsonl", check=2)
    assert "do not give" in refused.stderr
    batch(tmp_path, "hands.txt", "-o", "out.jsonl", *flags, check=0)
    assert sorted(read_records(tmp_path / "out.jsonl", "jsonl")) == [1, 2, 3]


def test_points_rank_by_points_when_asked_and_fill_csv_columns_that_resume_only_alike(tmp_path):
    hand = "12334556778m12s4z"  # by chance 4z; by points a 1s or 2s cut that keeps the dora 8s
    (tmp_path / "hands.txt").write_text(hand + "\n123m456p789s1122z\n")
    flags = ["--points", "--dora", "7s", "--draws", "8"]
    records = read_records(batch(tmp_path, "hands.txt", *flags, "--by-points", check=0).stdout, "jsonl")
    scoring = ma.Scoring(dora="7s")
    by_points = ma.rank_discards(hand, draws=8, visible="7s", scoring=scoring, order="points")
    assert [d["tile"] for d in records[1]["discards"]] == [d.tile for d in by_points]
    assert records[1]["best"] != ma.rank_discards(hand, draws=8, visible="7s", scoring=scoring)[0].tile
    assert records[1]["scoring"]["order"] == "points"

    rows = read_records(batch(tmp_path, "hands.txt", *flags, "--by-points", "--format", "csv", check=0).stdout,
                        "csv")
    best = by_points[0].outlook
    assert (rows[1]["discard"], float(rows[1]["points"]), float(rows[1]["expected_points"])) == (
        by_points[0].tile, best.points[-1], best.expected_points[-1])
    view = ma.outlook("123m456p789s1122z", draws=8, visible="7s", scoring=scoring)
    assert (float(rows[2]["points"]), float(rows[2]["expected_points"]), float(rows[2]["points_win"])) == (
        view.points[-1], view.expected_points[-1], view.points_win[-1])
    assert json.loads(rows[2]["scoring"]) == records[1]["scoring"]
    # A CSV output resumes only with the same columns and the same scoring.
    (tmp_path / "one.txt").write_text(hand + "\n")
    batch(tmp_path, "one.txt", *flags, "-o", "out.csv", check=0)
    assert "do not give" in batch(tmp_path, "hands.txt", *flags, "--by-points", "-o", "out.csv", check=2).stderr
    assert "a run with --points" in batch(tmp_path, "hands.txt", "-o", "out.csv", check=2).stderr
    batch(tmp_path, "hands.txt", *flags, "-o", "out.csv", check=0)
    assert sorted(read_records(tmp_path / "out.csv", "csv")) == [1, 2]
    batch(tmp_path, "one.txt", "-o", "plain.csv", check=0)
    assert "a run without --points" in batch(tmp_path, "one.txt", *flags, "-o", "plain.csv", check=2).stderr


def test_points_records_equal_the_single_calls_field_for_field_with_red_fives_and_melds(tmp_path):
    # Red fives held, seen and in a meld, a closed kan, four of a kind: the batch reads each as the
    # single call does, on its native threads.
    lines = ["05m1288p1289s1245z", "406m11123p22s567z", '{"hand": "46m234p456s88p", "melds": ["406m"]}',
             '{"hand": "2345m406p", "melds": ["closed:1111z", "5555s"], "visible": "0m"}',
             '{"hand": "23455m789p22z", "melds": ["0555p"]}', "3445066m123p11z9s"]
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    flags = ["--points", "--seat", "2z", "--dora", "3z", "--draws", "4"]
    records = read_records(batch(tmp_path, "hands.txt", *flags, check=0).stdout, "jsonl")
    scoring = ma.Scoring(seat_wind="2z", dora="3z")
    requests = [batch_entry._parse_line(line) for line in lines]
    for number, req in enumerate(requests, 1):
        single = batch_module._analyse(number - 1, dataclasses.replace(req, visible=req.visible + "3z"), 4, 4, None,
                                       scoring)
        assert single.ok, single.error
        rec = records[number]
        if single.outlook is not None:
            o = single.outlook
            assert (rec["points"], rec["expected_points"], rec["points_win"], rec["win"]) == (
                o.points[-1], o.expected_points[-1], o.points_win[-1], o.win[-1])
        else:
            assert [(d["tile"], d["points"], d["expected_points"], d["points_win"], d["win"])
                    for d in rec["discards"]] == [
                (d.tile, d.outlook.points[-1], d.outlook.expected_points[-1], d.outlook.points_win[-1],
                 d.outlook.win[-1]) for d in single.discards]
    # The red five held counts: the first hand's best discard scores its aka dora.
    hand = ma.rank_discards(lines[0], draws=4, visible="3z", scoring=scoring)
    plain = ma.rank_discards("55m1288p1289s1245z", draws=4, visible="3z", scoring=scoring)
    assert records[1]["discards"][0]["points"] == hand[0].outlook.points[-1] > plain[0].outlook.points[-1]


@pytest.mark.parametrize("argv, message", [
    (["--by-points"], "go with --points"),
    (["--dora", "1m"], "go with --points"),
    (["--points", "--seat", "5z"], "seat"),
])
def test_points_options_are_checked(tmp_path, argv, message):
    (tmp_path / "hands.txt").write_text("123m456p789s1122z\n")
    proc = batch(tmp_path, "hands.txt", *argv, check=2)
    assert message in proc.stderr


# Hand changes: drawn and resting hands, closed (no melds, a closed kan) and open, where closed and
# open differ with tegawari (a closed hand stops changing once it declares riichi).
CHANGED = [Request("2678m4568p35678s1z"), Request("13m46p456s789s112z5p"), Request("24569m126788p34s7z", draws=5),
           Request("13m46p456s789s112z"), Request("2678m4568p358s", ["closed:1111z"]),
           Request("2678m4568p358s", ["1111z"]), Request("13m46p789s223z", ["closed:1111z"]),
           Request("13m46p789s223z", ["1111z"], visible="9m"), Request("2678m4568p358s", 1)]
CHANGE_OPTIONS = [dict(tegawari=True), dict(shanten_down=True, extra=2), dict(tegawari=True, shanten_down=True),
                  dict(tegawari=True, extra=0)]


def single_changed(req, draws, options, scoring=None):
    """The single call's answer to `req` with hand changes `options`."""
    count = req.melds if isinstance(req.melds, int) else len(req.melds)
    settings = dict(melds=req.melds, visible=req.visible, draws=draws if req.draws is None else req.draws,
                    scoring=scoring, **options)
    if len(ma.parse_tiles(req.hand)) == 14 - 3 * count:
        return "discards", tuple(ma.rank_discards(req.hand, **settings))
    return "outlook", ma.outlook(req.hand, **settings)


@pytest.mark.parametrize("options", CHANGE_OPTIONS, ids=lambda o: ",".join(f"{k}={v}" for k, v in o.items()))
@pytest.mark.parametrize("executor", [None, "threads"])
def test_hand_changes_give_the_single_calls_natively_and_on_an_executor(options, executor):
    changes = (options.get("tegawari", False), options.get("shanten_down", False), options.get("extra", 1))
    with contextlib.ExitStack() as stack:
        pool = None if executor is None else stack.enter_context(concurrent.futures.ThreadPoolExecutor(2))
        results = list(analyse_many(CHANGED, executor=pool, workers=None if pool else 3, draws=6, chunk_size=2,
                                    progress=False, **options))
    assert [r.index for r in results] == list(range(len(CHANGED)))
    for result, req in zip(results, CHANGED):
        assert result.ok, result.error
        kind, value = single_changed(req, 6, options)
        assert getattr(result, kind) == value, req
        assert result.changes == changes
        assert result.to_dict()["changes"] == dict(zip(("tegawari", "shanten_down", "extra"), changes))


def test_hand_changes_move_the_answers_and_see_whether_a_hand_is_closed():
    changed = list(analyse_many(CHANGED, draws=6, tegawari=True, progress=False))
    plain = list(analyse_many(CHANGED, draws=6, progress=False))
    assert all(r.changes == (False, False, 1) for r in plain)
    # Without changes the dict form is the one it always was.
    assert all("changes" not in r.to_dict() for r in plain)
    assert "changes" not in next(analyse_many(CHANGED[:1], draws=6, extra=2, progress=False)).to_dict()
    # The default's three-way tie comes apart.
    assert plain[0].discards[0].outlook.win[-1] == pytest.approx(plain[0].discards[2].outlook.win[-1], rel=1e-12)
    assert changed[0].discards[0].tile == "1z"
    assert changed[0].discards[0].outlook.win[-1] > changed[0].discards[1].outlook.win[-1]
    moved = [c.discards[0].outlook.win[-1] > p.discards[0].outlook.win[-1] if c.discards
             else c.outlook.win[-1] > p.outlook.win[-1] for c, p in zip(changed, plain)]
    assert moved == [True] * len(CHANGED)
    # The same tiles with a closed kan and with an open one: the closed hand's riichi ends its changes.
    closed, open_ = changed[4].discards[0].outlook.win, changed[5].discards[0].outlook.win
    assert closed != open_ and plain[4].discards[0].outlook.win == plain[5].discards[0].outlook.win
    assert changed[6].outlook.win[-1] < changed[7].outlook.win[-1]


def test_hand_changes_with_a_scoring_give_the_single_calls_natively():
    scoring = ma.Scoring(dora="7p")
    requests = [Request("2678m4568p35678s1z", visible="7p"), Request("2678m4568p358s", ["closed:1111z"], "7p"),
                Request("13m46p789s223z", ["111z"], "7p")]
    results = list(analyse_many(requests, draws=5, scoring=scoring, tegawari=True, progress=False))
    for result, req in zip(results, requests):
        kind, value = single_changed(req, 5, dict(tegawari=True), scoring)
        assert getattr(result, kind) == value
        assert (value[0].outlook if kind == "discards" else value).expected_points is not None


@pytest.mark.parametrize("scoring", [None, ma.Scoring()], ids=["plain", "scored"])
def test_the_native_requests_carry_the_changes_only_when_one_is_on(scoring):
    block = [(0, Request("2678m4568p358s", ["closed:1111z"])), (1, Request("13m46p789s223z", ["111z"]))]
    plain = batch_module._prepared(block, 6, 4, None, scoring, "win").asked
    assert [len(a) for a in plain] == [7 if scoring is None else 11] * 2
    assert batch_module._prepared(block, 6, 4, None, scoring, "win", (False, False, 2)).asked == plain
    changed = batch_module._prepared(block, 6, 4, None, scoring, "win", (True, False, 2)).asked
    assert [a[:-1] for a in changed] == plain
    assert [a[-1] for a in changed] == [(True, False, 2, True), (True, False, 2, False)]


@pytest.mark.parametrize("options, error, message", [
    (dict(tegawari=1), TypeError, "tegawari must be True or False"),
    (dict(shanten_down="yes"), TypeError, "shanten_down must be True or False"),
    (dict(tegawari=True, extra=1.0), TypeError, "extra must be a whole number"),
    (dict(tegawari=True, extra=True), TypeError, "extra must be a whole number"),
    (dict(tegawari=True, extra=4), ma.HandError, "extra must be 0 to 3, got 4"),
    (dict(shanten_down=True, extra=-1), ma.HandError, "extra must be 0 to 3, got -1"),
])
@pytest.mark.parametrize("executor", [None, "threads"])
def test_bad_hand_changes_are_refused_at_the_call_before_any_work(options, error, message, executor):
    pulled = []

    def requests():
        pulled.append(1)
        yield Request("123m456p789s1122z")

    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        with pytest.raises(error, match=message):
            analyse_many(requests(), executor=None if executor is None else pool, **options)
    assert pulled == []


def test_command_takes_the_hand_changes_for_every_hand_and_records_them(tmp_path):
    lines = ["2678m4568p35678s1z", '{"hand": "2678m4568p358s", "melds": ["closed:1111z"]}',
             '{"hand": "13m46p789s223z", "melds": ["1111z"], "draws": 5}', "13m46p456s789s112z"]
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    flags = ["--tegawari", "--shanten-down", "--extra", "2"]
    options = dict(tegawari=True, shanten_down=True, extra=2)
    records = read_records(batch(tmp_path, "hands.txt", *flags, check=0).stdout, "jsonl")
    for number, line in enumerate(lines, 1):
        rec = records[number]
        assert rec["changes"] == options
        kind, value = single_changed(batch_entry._parse_line(line), 3, options)
        if kind == "discards":
            assert [(d["tile"], d["ready"], d["win"]) for d in rec["discards"]] == [
                (d.tile, d.outlook.ready[-1], d.outlook.win[-1]) for d in value]
        else:
            assert (rec["ready"], rec["win"]) == (value.ready[-1], value.win[-1])
    plain = read_records(batch(tmp_path, "hands.txt", check=0).stdout, "jsonl")
    assert all("changes" not in rec for rec in plain.values())
    assert plain[1]["discards"] != records[1]["discards"]
    # CSV: a last column with the changes, only when one is on.
    rows = read_records(batch(tmp_path, "hands.txt", *flags, "--format", "csv", check=0).stdout, "csv")
    assert json.loads(rows[1]["changes"]) == options
    assert (rows[1]["discard"], float(rows[1]["win"])) == (records[1]["best"], records[1]["discards"][0]["win"])
    scored = batch(tmp_path, "hands.txt", "--tegawari", "--points", "--format", "csv", check=0).stdout
    assert scored.splitlines()[0].endswith(",points_win,scoring,changes")


@pytest.mark.parametrize("fmt", ["jsonl", "csv"])
def test_a_rerun_resumes_only_with_the_same_hand_changes(tmp_path, fmt):
    lines = ["2678m4568p35678s1z", "13m46p456s789s112z", "123m456p789s1122z3m"]
    (tmp_path / "hands.txt").write_text("\n".join(lines) + "\n")
    out = tmp_path / f"out.{fmt}"
    batch(tmp_path, "hands.txt", "-o", out.name, "--tegawari", check=0)
    full = out.read_bytes()
    out.write_bytes(b"".join(full.splitlines(keepends=True)[:2]))  # one record (and a header) kept
    for flags in (["--tegawari", "--extra", "2"], ["--shanten-down"], ["--tegawari", "--shanten-down"]):
        proc = batch(tmp_path, "hands.txt", "-o", out.name, *flags, check=2)
        assert "do not give" in proc.stderr, (flags, proc.stderr)
    proc = batch(tmp_path, "hands.txt", "-o", out.name, check=2)
    assert ("a run with --tegawari or --shanten-down" if fmt == "csv" else "do not give") in proc.stderr
    batch(tmp_path, "hands.txt", "-o", out.name, "--tegawari", check=0)
    assert sorted(out.read_bytes().splitlines()) == sorted(full.splitlines())
    if fmt == "csv":
        batch(tmp_path, "hands.txt", "-o", "plain.csv", check=0)
        proc = batch(tmp_path, "hands.txt", "-o", "plain.csv", "--tegawari", check=2)
        assert "holds the columns of a run without --tegawari or --shanten-down" in proc.stderr
