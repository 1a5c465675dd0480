"""Many hands at once: `analyse_many` over any executor, and the `morvel-batch` command.

    >>> from morvel_analysis.batch import Request, analyse_many
    >>> [r.shanten for r in analyse_many([Request("123m456p789s1122z"), Request("11z")])]
    [0, None]

Each worker keeps one `Analyst` per process (per thread under a thread pool), built the first
time it is needed, so the same worker function serves a `ProcessPoolExecutor`, a
`ThreadPoolExecutor` and a Dask cluster's `Client.get_executor()`.

    morvel-batch hands.txt -o out.jsonl --draws 12

The command's `run` and `main` live in `morvel_analysis.batch_command` and are found here too.
"""

from __future__ import annotations

import collections
import concurrent.futures
import dataclasses
import multiprocessing
import multiprocessing.context
import os
import signal
import sys
from collections.abc import Callable, Generator, Iterable, Sequence, Sized
from typing import TYPE_CHECKING, Any, Union, cast

import tqdm

from ._forms import RESULT_KEYS, outlook_form, ranking_form
from .analysis import Discard, Outlook, _analyst
from .notation import HandError, parse_tiles

if TYPE_CHECKING:
    from .batch_command import main, run

__all__ = ["Request", "Result", "analyse_many", "main", "run"]

# Melds of a request: how many are set aside, or the notation of each.
MeldsSpec = Union[int, Sequence[str]]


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

    `request` carries the settings actually used (the call's defaults filled in) and `index`
    its position in the input. A resting hand has `outlook`; a drawn hand has `discards`, best
    first (empty for a complete hand); a failed request has only `error`.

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

    @property
    def ok(self) -> bool:
        return self.error is None

    def to_dict(self) -> dict[str, Any]:
        """A JSON-able form: the request, and the curves of the outlook or of every discard.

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
        if self.error is not None:
            out["error"] = self.error
            return out
        out["shanten"] = self.shanten
        if self.outlook is not None:
            out.update(outlook_form(self.outlook, RESULT_KEYS))
        if self.discards is not None:
            out["discards"] = ranking_form(self.discards, RESULT_KEYS)
        return out


def _analyse(index: int, req: Request, draws: int, players: int, beam: int | None) -> Result:
    req = dataclasses.replace(req, draws=draws if req.draws is None else req.draws,
                              players=players if req.players is None else req.players,
                              beam=beam if req.beam is None else req.beam)
    try:
        if not isinstance(req.hand, str) or not isinstance(req.visible, str):
            raise HandError("a hand and its visible tiles are written in the notation")
        if isinstance(req.melds, bool):
            raise HandError("melds are a count or a list of melds in the notation")
        count = req.melds if isinstance(req.melds, int) else len(req.melds)
        tiles = parse_tiles(req.hand)
        # Native objects refuse concurrent calls, so each thread of each process has its own.
        analyst = _analyst()
        options: dict[str, Any] = dict(melds=req.melds, draws=req.draws, visible=req.visible,
                                       players=req.players, beam=req.beam)
        if len(tiles) == 14 - 3 * count:
            discards = analyst.rank_discards(tiles.counts, **options)
            return Result(index, req, analyst.shanten(tiles.counts, count), discards=tuple(discards))
        if len(tiles) != 13 - 3 * count and 0 <= count <= 4:
            raise HandError(f"with {count} melds a hand has {13 - 3 * count} or {14 - 3 * count} tiles, "
                            f"not {len(tiles)}")
        view = analyst.outlook(tiles.counts, **options)
        return Result(index, req, view.shanten, outlook=view)
    except (ValueError, TypeError, OverflowError) as e:
        # ValueError covers HandError and the solver's refusals.
        return Result(index, req, error=str(e) or type(e).__name__)


def _run_chunk(chunk: list[tuple[int, Request]], draws: int, players: int,
               beam: int | None) -> list[Result]:
    """The worker's task: several requests in one, so that per-task overhead stays small."""
    return [_analyse(i, req, draws, players, beam) for i, req in chunk]


def _start_worker() -> None:
    """The initializer of our own pool's workers."""
    # The parent handles Ctrl-C and ends the workers; a worker must not die on its own while
    # it waits for work, which would break the pool and print a traceback per worker.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


class _StartedProcesses:
    """A start method's context that keeps every process it starts, for the pool it serves.

    Before Python 3.14 a pool has no public way to end a running task nor to list its workers;
    it does take any context, and the processes it starts through this one are its workers. The
    list lives in this process alone, so nothing is shared with workers still starting when the
    pool is ended.
    """

    def __init__(self, base: Any) -> None:
        self._base = base
        self.started: list[Any] = []

    def __getattr__(self, name: str) -> Any:
        return getattr(self._base, name)

    def Process(self, *args: Any, **kwargs: Any) -> Any:
        process = self._base.Process(*args, **kwargs)
        self.started.append(process)
        return process


def _pool_context() -> Any:
    # Forking a parent that runs threads (a progress bar's monitor, a Dask client) can copy a
    # held lock into the child; a fork server starts workers from a clean process.
    methods = multiprocessing.get_all_start_methods()
    return multiprocessing.get_context("forkserver" if "forkserver" in methods else "spawn")


def _own_pool(workers: int) -> tuple[concurrent.futures.ProcessPoolExecutor, _StartedProcesses]:
    """A pool of `workers` processes and the context that knows which processes are its workers."""
    context = _StartedProcesses(_pool_context())
    # A context in all but its class, which is what the pool's type asks for.
    pool = concurrent.futures.ProcessPoolExecutor(
        workers, mp_context=cast(multiprocessing.context.BaseContext, context), initializer=_start_worker)
    return pool, context


def _stop_pool(pool: concurrent.futures.ProcessPoolExecutor, context: _StartedProcesses) -> None:
    """Shut down a pool we made without waiting for its running or queued work."""
    terminate: Callable[[], None] | None = getattr(pool, "terminate_workers", None)
    if terminate is not None:
        terminate()
        return
    # The pool's own thread cancels the queued tasks, since a task cancelled from outside makes
    # it fail when it sees its workers gone. Once shut down it starts no more workers.
    pool.shutdown(wait=False, cancel_futures=True)
    for process in context.started:
        if process.is_alive():
            process.terminate()


def analyse_many(requests: Iterable[Request | str], *, executor: concurrent.futures.Executor | None = None,
                 draws: int = 12, players: int = 4, beam: int | None = None,
                 progress: bool | None = None, workers: int | None = None, chunk_size: int = 4,
                 window: int | None = None) -> Generator[Result, None, None]:
    """Analyse every request on `executor`, yielding one `Result` per request in input order.

    Parameters:
        requests: `Request`s, or hand notation strings (no melds, nothing visible); any
            iterable, read only as fast as work is handed out.
        executor: any `concurrent.futures.Executor` (a thread or process pool, Dask's
            `Client.get_executor()`); it is left running afterwards. None makes a process pool
            of `workers` processes, shut down at the end. Its workers start from a fork server
            (spawned where there is none) and import the main script, so a script needs the
            `if __name__ == "__main__":` guard around its work, as with any such pool.
        draws, players, beam: defaults for requests that leave them None.
        progress: None shows a bar on standard error when it is a terminal and the run lasts
            over a second; True always shows it, False never.
        workers: the processes of the default pool (default `os.cpu_count()`); with a
            caller's executor, how many tasks it runs at once, which sizes the window (default
            its `_max_workers` where it has one, else `os.cpu_count()`).
        chunk_size: requests per task.
        window: tasks in flight at once (default 32 per worker), which bounds the requests
            read ahead of the results yielded. Hands differ in cost by four orders of
            magnitude, and results wait behind a slow one at the head, so a small window
            leaves workers idle.

    Returns a generator of `Result`s (close it to stop early); a request that fails gives a
    `Result` whose `error` is the message, and the others go on. Raises `ValueError` for a bad
    `chunk_size`, `window` or `workers`, and whatever the executor raises for a lost task (a
    worker that died). When the generator is closed early or interrupted (KeyboardInterrupt),
    it cancels the tasks not started and, for its own pool, ends the running ones; the
    KeyboardInterrupt propagates. A task already running on a caller's executor runs on.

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
    # A generator's body runs only at the first next(); checking first reports errors at the call.
    return _stream(requests, executor, draws, players, beam, progress, workers, chunk_size, window)


def _stream(requests: Iterable[Request | str], executor: concurrent.futures.Executor | None,
            draws: int, players: int, beam: int | None, progress: bool | None, workers: int | None,
            chunk_size: int, window: int | None) -> Generator[Result, None, None]:
    total = len(requests) if isinstance(requests, Sized) else None
    own: concurrent.futures.ProcessPoolExecutor | None = None
    context: _StartedProcesses | None = None
    if executor is None:
        workers = workers or os.cpu_count() or 1
        own, context = _own_pool(workers)
        executor = own
    elif workers is None:
        # No executor says publicly how many tasks it runs at once; the standard pools keep it here.
        workers = getattr(executor, "_max_workers", None) or os.cpu_count() or 1
    window = window or 32 * workers
    source = enumerate(Request(r) if isinstance(r, str) else r for r in requests)
    pending: collections.deque[concurrent.futures.Future[list[Result]]] = collections.deque()
    bar = tqdm.tqdm(total=total, unit="hand", file=sys.stderr, dynamic_ncols=True,
                    disable=None if progress is None else not progress, delay=1.0 if progress is None else 0.0)
    finished = False
    try:
        exhausted = False
        while True:
            while not exhausted and len(pending) < window:
                chunk = [item for _, item in zip(range(chunk_size), source)]
                exhausted = len(chunk) < chunk_size
                if chunk:
                    pending.append(executor.submit(_run_chunk, chunk, draws, players, beam))
            if not pending:
                break
            results = pending.popleft().result()
            bar.update(len(results))
            yield from results
        finished = True
    finally:
        bar.close()
        if own is not None:
            if finished or context is None:
                own.shutdown(wait=True)
            else:
                _stop_pool(own, context)
        else:
            for future in pending:
                future.cancel()


def __getattr__(name: str) -> Any:
    # The command imports this module, so this one finds the command's entry points only when
    # they are asked for.
    if name in ("main", "run"):
        from . import batch_command

        return getattr(batch_command, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


if __name__ == "__main__":
    # Run as `python -m`, this file is `__main__`; workers must find the worker function under
    # the package's name, so the command runs from the imported modules.
    from morvel_analysis.batch_command import main as _main
    sys.exit(_main())
