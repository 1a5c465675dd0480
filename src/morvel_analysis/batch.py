"""Many hands at once: `analyse_many` over any executor.

    >>> from morvel_analysis.batch import Request, analyse_many
    >>> [r.shanten for r in analyse_many([Request("123m456p789s1122z"), Request("11z")])]
    [0, None]

Each worker keeps one `Analyst` per process (per thread under a thread pool), built the first
time it is needed, so the same worker function serves a `ProcessPoolExecutor`, a
`ThreadPoolExecutor` and a Dask cluster's `Client.get_executor()`.

The command `morvel-batch` (`morvel_analysis.commands.batch`) runs it on the lines of a file;
`python3 -m morvel_analysis.batch` starts that command too.
"""

from __future__ import annotations

import collections
import concurrent.futures
import concurrent.futures.process
import contextlib
import dataclasses
import itertools
import multiprocessing
import os
import sys
import threading
from collections.abc import Generator, Iterable, Iterator, Sequence, Sized
from typing import Any, Union

import tqdm

from ._forms import RESULT_KEYS, outlook_form, ranking_form
from ._outlook import ManyHands
from .analysis import shared_analyst
from .requests import changes_of, checked, closed_hand, meld_texts, red_of
from .results import Discard, Outlook, outlook_from, ranked_discard
from .notation import HandError, Tiles, parse_tiles
from .scoring import Scoring, native_pricing

__all__ = ["Request", "Result", "analyse_many"]

# Melds of a request: how many are set aside, or the notation of each.
MeldsSpec = Union[int, Sequence[str]]
# The hand changes of a call: (tegawari, shanten_down, extra), as the single calls take them.
Changes = tuple[bool, bool, int]
NO_CHANGES: Changes = (False, False, 1)


@dataclasses.dataclass(frozen=True)
class Request:
    """One hand to analyse.

    `hand` and `visible` are in the notation (`visible`: tiles seen outside the hand); `melds`
    is a count or the notation of each meld (their tiles then count as visible). `draws`,
    `players` and `beam` left as None take the defaults of the `analyse_many` call. Raises
    `TypeError` for melds given as one string (say `["111z"]`, not `"111z"`).

        >>> Request("1345m", ["111z", "222z", "333z"], visible="5m", draws=8).melds
        ('111z', '222z', '333z')
    """

    hand: str
    melds: MeldsSpec = 0
    visible: str = ""
    draws: int | None = None
    players: int | None = None
    beam: int | None = None

    def __post_init__(self) -> None:
        # A tuple keeps the request hashable and its pickled form small.
        if isinstance(self.melds, str):
            raise TypeError("melds are a count or a list of melds, not one string")
        if not isinstance(self.melds, int):
            object.__setattr__(self, "melds", tuple(self.melds))


@dataclasses.dataclass(frozen=True)
class Result:
    """What one request gave: an outlook, ranked discards, or an error message.

    `request` carries the settings actually used (the call's defaults filled in), `changes`
    the call's hand changes (tegawari, shanten_down, extra), and `index` its position in the
    input. A resting hand has `outlook`; a drawn hand has `discards`, best first (empty for a
    complete hand); a failed request has only `error`.

        >>> r = next(analyse_many(["123m456p789s1122z3m"], draws=4, workers=1))
        >>> r.shanten, r.discards[0].tile, r.ok
        (0, '3m', True)
    """

    index: int
    request: Request
    shanten: int | None = None
    outlook: Outlook | None = None
    discards: tuple[Discard, ...] | None = None
    error: str | None = None
    changes: Changes = NO_CHANGES

    @property
    def ok(self) -> bool:
        return self.error is None

    def to_dict(self) -> dict[str, Any]:
        """A JSON-able form: the request, its hand changes where one is on (`changes`:
        {tegawari, shanten_down, extra}), and the curves of the outlook or of every discard.

            >>> r = next(analyse_many([Request("123m456p789s1122z")], draws=1, executor=None))
            >>> r.to_dict()["improving"]
            [{'tile': '1z', 'left': 2}, {'tile': '2z', 'left': 2}]
        """
        req = self.request
        out: dict[str, Any] = {
            "index": self.index, "hand": req.hand,
            "melds": req.melds if isinstance(req.melds, int) else list(req.melds),
            "visible": req.visible, "draws": req.draws, "players": req.players, "beam": req.beam,
        }
        # Without changes the form is the one it always was.
        if self.changes[0] or self.changes[1]:
            out["changes"] = changes_form(self.changes)
        if self.error is not None:
            out["error"] = self.error
            return out
        out["shanten"] = self.shanten
        if self.outlook is not None:
            out.update(outlook_form(self.outlook, RESULT_KEYS))
        if self.discards is not None:
            out["discards"] = ranking_form(self.discards, RESULT_KEYS)
        return out


def changes_form(changes: Changes) -> dict[str, Any]:
    """The hand changes as the JSON forms write them."""
    tegawari, shanten_down, extra = changes
    return {"tegawari": tegawari, "shanten_down": shanten_down, "extra": extra}


def settled(req: Request, draws: int, players: int, beam: int | None) -> Request:
    """The request with the call's defaults where it leaves them None."""
    return dataclasses.replace(req, draws=draws if req.draws is None else req.draws,
                               players=players if req.players is None else req.players,
                               beam=beam if req.beam is None else req.beam)


# A checked request: whether its hand is drawn, the hand's tiles (its red fives among them),
# and the counts, meld count and visible tiles the analyst's native calls take.
_Checked = tuple[bool, Tiles, Union[bytes, list[int]], int, Union[bytes, list[int]]]


def _checked(req: Request) -> _Checked:
    """What the single call checks before its native work; raises as it does."""
    if not isinstance(req.hand, str) or not isinstance(req.visible, str):
        raise HandError("a hand and its visible tiles are written in the notation")
    if isinstance(req.melds, bool):
        raise HandError("melds are a count or a list of melds in the notation")
    count = req.melds if isinstance(req.melds, int) else len(req.melds)
    tiles = parse_tiles(req.hand)
    drawn = len(tiles) == 14 - 3 * count
    if not drawn and len(tiles) != 13 - 3 * count and 0 <= count <= 4:
        raise HandError(f"with {count} melds a hand has {13 - 3 * count} or {14 - 3 * count} tiles, "
                        f"not {len(tiles)}")
    assert req.draws is not None and req.players is not None
    counts, num_melds, seen = checked(tiles.counts, req.melds, req.visible, req.players, drawn, req.draws, req.beam)
    return drawn, tiles, counts, num_melds, seen


def _failed(index: int, req: Request, e: Exception, changes: Changes = NO_CHANGES) -> Result:
    # ValueError covers HandError and the solver's refusals.
    return Result(index, req, error=str(e) or type(e).__name__, changes=changes)


def _analyse(index: int, req: Request, draws: int, players: int, beam: int | None,
             scoring: Scoring | None = None, order: str = "win", changes: Changes = NO_CHANGES) -> Result:
    req = settled(req, draws, players, beam)
    try:
        # Native objects refuse concurrent calls, so each thread of each process has its own.
        analyst = shared_analyst()
        drawn, tiles, counts, num_melds, _ = _checked(req)
        tegawari, shanten_down, extra = changes
        options: dict[str, Any] = dict(melds=req.melds, draws=req.draws, visible=req.visible,
                                       players=req.players, beam=req.beam, scoring=scoring, tegawari=tegawari,
                                       shanten_down=shanten_down, extra=extra)
        # The tiles as parsed, so that a scoring sees the hand's red fives.
        if drawn:
            # The workers already keep every core busy with hands of their own.
            discards = analyst.rank_discards(tiles, order=order, threads=1, **options)
            return Result(index, req, analyst.shanten(counts, num_melds), discards=tuple(discards), changes=changes)
        view = analyst.outlook(tiles, **options)
        return Result(index, req, view.shanten, outlook=view, changes=changes)
    except (ValueError, TypeError, OverflowError) as e:
        return _failed(index, req, e, changes)


def _run_chunk(chunk: list[tuple[int, Request]], draws: int, players: int, beam: int | None,
               scoring: Scoring | None = None, order: str = "win", changes: Changes = NO_CHANGES) -> list[Result]:
    """The worker's task: several requests in one, so that per-task overhead stays small."""
    return [_analyse(i, req, draws, players, beam, scoring, order, changes) for i, req in chunk]


_local = threading.local()


@contextlib.contextmanager
def _many() -> Iterator[ManyHands]:
    """A batch object on the process's tables, this thread's own while the block runs: kept for
    the thread's next run (so that its caches stay warm), and never shared by two runs at once,
    since each one's answers are its own."""
    free: list[ManyHands] = _local.__dict__.setdefault("many", [])
    many = free.pop() if free else ManyHands(shared_analyst().kernel)
    try:
        yield many
    finally:
        # Nothing of this run may be left for the next.
        many.cancel()
        many.collect(0)
        free.append(many)


class _Discards:
    """`Result.discards` made from the native rows on first read: a batch makes one result per
    hand, and a caller that reads only some of them (their shanten, their best tile) should not
    pay for every discard of every hand."""

    def __get__(self, result: Result | None, owner: type | None = None) -> Any:
        if result is None:
            return None  # the dataclass's default
        fields = result.__dict__
        counts, seen, num_melds, shanten, players, rows = fields["_rows"]
        discards = tuple(ranked_discard(counts, seen, row, num_melds, shanten, players) for row in rows)
        # Set before the rows go, so that another thread reading at once finds one or the other.
        fields["discards"] = discards
        fields.pop("_rows", None)
        return discards


# The instance's own `discards`, where set, hides this.
setattr(Result, "discards", _Discards())


def _answered(index: int, req: Request, checked: _Checked, answer: Any, players: int,
              changes: Changes = NO_CHANGES) -> Result:
    """The `Result` the single call gives, made from the batch call's answer."""
    drawn, _, counts, num_melds, seen = checked
    if drawn:
        shanten, rows = answer
        result = object.__new__(Result)
        result.__dict__.update(index=index, request=req, shanten=shanten, outlook=None, error=None, changes=changes,
                               _rows=(counts, seen, num_melds, shanten, players, rows))
        return result
    shanten, after_draw, ready, win = answer[:4]
    view = outlook_from(tuple(counts), num_melds, shanten, tuple(seen), players, tuple(after_draw), tuple(ready),
                    tuple(win), answer[4:])
    return Result(index, req, shanten, outlook=view, changes=changes)


@dataclasses.dataclass
class _Block:
    """Requests checked for the native call: the results of those refused already, and for the
    others the index, the request as settled, what was checked and what to ask."""

    refused: list[Result]
    where: list[tuple[int, Request, _Checked]]
    asked: list[tuple[Any, ...]]


def _prepared(block: list[tuple[int, Request]], draws: int, players: int, beam: int | None,
              scoring: Scoring | None, order: str, changes: Changes = NO_CHANGES) -> _Block:
    out = _Block([], [], [])
    # Only asked for when on, so that a call without them takes the native path it always took.
    changed = changes[0] or changes[1]
    for index, req in block:
        req = settled(req, draws, players, beam)
        try:
            request = _checked(req)
            drawn, tiles, counts, num_melds, seen = request
            asked: tuple[Any, ...] = (counts, num_melds, seen, drawn, req.draws, req.players, req.beam)
            if scoring is not None:
                assert req.players is not None
                asked += (native_pricing(scoring, meld_texts(req.melds), req.players), tiles.red,
                          red_of(req.visible), order)
            if changed:
                asked += (changes + (closed_hand(req.melds),),)
        except (ValueError, TypeError, OverflowError) as e:
            out.refused.append(_failed(index, req, e, changes))
            continue
        out.asked.append(asked)
        out.where.append((index, req, request))
    return out


class _Order:
    """Results as they finish, counted on the bar, and passed on at once or in input order."""

    def __init__(self, ordered: bool, bar: Any) -> None:
        self.ordered = ordered
        self.bar = bar
        self.held: dict[int, Result] = {}
        self.next = 0

    def passed(self, results: list[Result]) -> list[Result]:
        self.bar.update(len(results))
        if not self.ordered:
            return results
        for r in results:
            self.held[r.index] = r
        out = []
        while self.next in self.held:
            out.append(self.held.pop(self.next))
            self.next += 1
        return out


def _natively(source: Iterator[tuple[int, Request]], draws: int, players: int, beam: int | None, threads: int,
              window: int, order: _Order, scoring: Scoring | None = None,
              ranking: str = "win", changes: Changes = NO_CHANGES) -> Generator[Result, None, None]:
    """Requests streamed through the native batch object: up to `window` of them in flight (or
    held for the order), answered on its threads while this one checks the next requests and
    builds the finished ones' results. Ctrl-C stops the threads; what was finished goes out."""
    # Topped up once this many have left the window, so that checks go in batches.
    refill = max(1, window // 8)
    with _many() as many:
        flight: dict[int, tuple[int, Request, _Checked]] = {}
        exhausted = False

        def built(finished: list[tuple[int, Any]]) -> list[Result]:
            results = []
            for number, answer in finished:
                index, req, checked = flight.pop(number)
                assert req.players is not None
                # A request the core refused gets the single call's result, which says why.
                results.append(_analyse(index, req, draws, players, beam, scoring, ranking, changes)
                               if answer is None else _answered(index, req, checked, answer, req.players, changes))
            return results

        try:
            while True:
                room = window - len(flight) - len(order.held)
                if not exhausted and room >= refill:
                    block = list(itertools.islice(source, room))
                    exhausted = len(block) < room
                    prepared = _prepared(block, draws, players, beam, scoring, ranking, changes)
                    if prepared.asked:
                        first = many.submit(prepared.asked, threads)
                        for k, where in enumerate(prepared.where):
                            flight[first + k] = where
                    if prepared.refused:
                        yield from order.passed(prepared.refused)
                if not flight:
                    if exhausted:
                        break
                    continue
                yield from order.passed(built(many.collect(1.0)))
        except KeyboardInterrupt:
            # What was finished is finished work: it goes out before the stop.
            many.cancel()
            yield from order.passed(built(many.collect(0)))
            raise


def analyse_many(requests: Iterable[Request | str], *, executor: concurrent.futures.Executor | None = None,
                 draws: int = 12, players: int = 4, beam: int | None = None,
                 progress: bool | None = None, workers: int | None = None, chunk_size: int = 4,
                 window: int | None = None, ordered: bool = True,
                 scoring: Scoring | None = None, order: str = "win", tegawari: bool = False,
                 shanten_down: bool = False, extra: int = 1) -> Generator[Result, None, None]:
    """Analyse every request on `executor`, yielding one `Result` per request, in input order
    unless `ordered` is False.

    Parameters:
        requests: `Request`s, or hand notation strings (no melds, nothing visible); any
            iterable, read only as fast as work is handed out.
        executor: any `concurrent.futures.Executor` (a thread or process pool, Dask's
            `Client.get_executor()`); it is left running afterwards. None answers them in this
            process through the companion's native batch call, on `workers` threads of its
            own with the interpreter lock released, sharing this thread's tables: no process
            starts, so no `__main__` guard is needed.
        draws, players, beam: defaults for requests that leave them None.
        progress: None shows a bar on standard error when it is a terminal and the run lasts
            over a second; True always shows it, False never.
        workers: the threads of the native call (default `os.cpu_count()`); with a caller's
            executor, how many tasks it runs at once, which sizes the window (default its
            `_max_workers` where it has one, else `os.cpu_count()`).
        chunk_size: requests per task.
        window: tasks in flight at once (default 32 per worker), which bounds the requests
            read ahead of the results yielded. Hands differ in cost by four orders of
            magnitude, and in input order results wait behind a slow one at the head, so a
            small window leaves workers idle. Without an executor, `chunk_size` x `window`
            requests are in flight (or finished and waiting for the order).
        ordered: False yields each result as soon as its request is finished (its `index`
            says which it was), so that a slow hand holds nothing back.
        scoring: a `Scoring` that prices every completion natively, as `Analyst.outlook` and
            `rank_discards` take it (each request's melds then given as tiles).
        order: "win", or with a scoring "points": how each drawn hand's discards are ranked, as
            `rank_discards` takes it.
        tegawari, shanten_down, extra: the hand changes of every request, as `Analyst.outlook`
            and `rank_discards` take them (each request's melds saying whether its hand is
            closed); each `Result` records them as `changes`. They cost time: a far hand's
            answer may take seconds or minutes with them.

    Returns a generator of `Result`s (close it to stop early); a request that fails gives a
    `Result` whose `error` is the message, and the others go on. Raises `ValueError` for a bad
    `chunk_size`, `window` or `workers`, `TypeError` for hand-change flags that are not bools or
    an `extra` that is not an int, `HandError` (a `ValueError`) for an `extra` out of 0 to 3, and
    whatever the executor raises for a lost task (a worker that died). When the generator is
    closed early or interrupted (KeyboardInterrupt), it cancels the tasks not started; Ctrl-C
    stops the native call's threads at once. The KeyboardInterrupt propagates, after the results
    finished before it (those that the order lets go). A task already running on a caller's
    executor runs on.

        >>> hands = ["123m456p789s1122z3m", "123m456p789s1122z"]
        >>> [r.shanten for r in analyse_many(hands, draws=4, workers=2)]
        [0, 0]
    """
    if chunk_size < 1:
        raise ValueError(f"chunk_size must be at least 1, got {chunk_size}")
    if workers is not None and workers < 1:
        raise ValueError(f"workers must be at least 1, got {workers}")
    if window is not None and window < 1:
        raise ValueError(f"window must be at least 1, got {window}")
    if order not in ("win", "points"):
        raise ValueError(f"order must be 'win' or 'points', got {order!r}")
    if order == "points" and scoring is None:
        raise ValueError("order='points' needs a scoring")
    # Checked once here; whether a hand is closed is each request's own.
    tegawari, shanten_down, extra, _ = changes_of(tegawari, shanten_down, extra, 0)
    if isinstance(executor, concurrent.futures.ProcessPoolExecutor) and getattr(
            multiprocessing.current_process(), "_inheriting", False):
        # A worker process re-running the script that started it, whose pool would start more.
        raise RuntimeError("analyse_many was called while a worker process of a pool was starting: " + _GUARD)
    # A generator's body runs only at the first next(); checking first reports errors at the call.
    return _stream(requests, executor, draws, players, beam, progress, workers, chunk_size, window, ordered,
                   scoring, order, (tegawari, shanten_down, extra))


def _stream(requests: Iterable[Request | str], executor: concurrent.futures.Executor | None,
            draws: int, players: int, beam: int | None, progress: bool | None, workers: int | None,
            chunk_size: int, window: int | None, ordered: bool,
            scoring: Scoring | None = None, order: str = "win",
            changes: Changes = NO_CHANGES) -> Generator[Result, None, None]:
    total = len(requests) if isinstance(requests, Sized) else None
    source = enumerate(Request(r) if isinstance(r, str) else r for r in requests)
    bar = tqdm.tqdm(total=total, unit="hand", file=sys.stderr, dynamic_ncols=True,
                    disable=None if progress is None else not progress, delay=1.0 if progress is None else 0.0)
    try:
        if executor is None:
            threads = workers or os.cpu_count() or 1
            yield from _natively(source, draws, players, beam, threads, chunk_size * (window or 32 * threads),
                                 _Order(ordered, bar), scoring, order, changes)
            return
        if workers is None:
            # No executor says publicly how many tasks it runs at once; the standard pools keep it here.
            workers = getattr(executor, "_max_workers", None) or os.cpu_count() or 1
        yield from _on_executor(source, executor, draws, players, beam, chunk_size, window or 32 * workers,
                                ordered, bar, scoring, order, changes)
    finally:
        bar.close()


_GUARD = ("a script that calls analyse_many with a process pool must guard its top level with "
          "`if __name__ == \"__main__\":` (the default executor starts no process)")
_UNGUARDED = "a worker process of the pool ended; " + _GUARD


def _on_executor(source: Iterator[tuple[int, Request]], executor: concurrent.futures.Executor, draws: int,
                 players: int, beam: int | None, chunk_size: int, window: int, ordered: bool,
                 bar: Any, scoring: Scoring | None = None, order: str = "win",
                 changes: Changes = NO_CHANGES) -> Generator[Result, None, None]:
    pending: collections.deque[concurrent.futures.Future[list[Result]]] = collections.deque()
    try:
        exhausted = False
        while True:
            while not exhausted and len(pending) < window:
                chunk = [item for _, item in zip(range(chunk_size), source)]
                exhausted = len(chunk) < chunk_size
                if chunk:
                    pending.append(executor.submit(_run_chunk, chunk, draws, players, beam, scoring, order,
                                                   changes))
            if not pending:
                break
            if ordered:
                done = pending.popleft()
            else:
                done = next(iter(concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED).done))
                pending.remove(done)
            try:
                results = done.result()
            except concurrent.futures.process.BrokenProcessPool as e:
                raise RuntimeError(f"{_UNGUARDED} ({e})") from None
            bar.update(len(results))
            yield from results
    finally:
        for future in pending:
            future.cancel()


if __name__ == "__main__":
    # Run as `python -m`, this file is `__main__`; workers must find the worker function under
    # the package's name, so the command runs from the imported modules.
    from morvel_analysis.commands import morvel_batch
    sys.exit(morvel_batch())
