"""`morvel-batch`: many hands from a file or standard input, one record per hand.

    morvel-batch hands.txt -o out.jsonl --draws 12

The work runs through `morvel_analysis.batch.analyse_many`; this module reads the lines, writes
the records and resumes an output an earlier run began.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import contextlib
import csv
import dataclasses
import io
import json
import os
import signal
import stat
import sys
import threading
from collections.abc import Iterable, Iterator, Sequence
from typing import IO, Any, NoReturn

import tqdm

try:
    import fcntl
except ImportError:  # no advisory locks on this platform
    fcntl = None  # type: ignore[assignment]

from .._forms import RESULT_KEYS, outlook_form, ranking_form
from ..batch import Request, Result, analyse_many, changes_form, settled
from ..notation import HandError, parse_meld, parse_tiles
from ..scoring import Scoring, native_pricing
from .common import (POINTS_ONLY, add_changes_options, add_points_options, changes_problem, drop_output,
                     points_options_given)

__all__ = ["main", "run"]

_CSV_FIELDS = ["line", "hand", "melds", "visible", "draws", "players", "beam", "shanten", "discard", "ready", "win",
               "improving"]
# With --points: the best discard's (or the hand's) mean points of a win and points to expect,
# and the scoring's settings, which a resumed run checks.
_CSV_POINTS_FIELDS = _CSV_FIELDS + ["points", "expected_points", "points_win", "scoring"]
# With --tegawari or --shanten-down, the hand changes in a last column (JSONL: a key), which a
# resumed run checks; without, the records are as they always were, so older outputs resume.
_CHANGES_FIELD = "changes"
_CSV_LAYOUTS = [_CSV_FIELDS, _CSV_POINTS_FIELDS, _CSV_FIELDS + [_CHANGES_FIELD], _CSV_POINTS_FIELDS + [_CHANGES_FIELD]]
_JSON_KEYS = {"hand", "melds", "visible", "draws", "players", "beam"}


# A bad line's report quotes at most this much of what the parser said, which may be the line.
_LONGEST_REPORT = 300


def _short(message: str) -> str:
    return message if len(message) <= _LONGEST_REPORT else message[:_LONGEST_REPORT - 3] + "..."


class _Usage(Exception):
    """A bad argument or input the command cannot start with: one line, exit 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise _Usage(message)


def _parser() -> _Parser:
    p = _Parser(
        prog="morvel-batch",
        description="Analyse many mahjong hands on all cores (or a Dask cluster): for each resting "
        "hand its shanten, improving draws and final chances of being ready and of having won; for "
        "each drawn hand every discard that keeps the shanten, best first.",
    )
    p.add_argument("input", help="file of hands, '-' for standard input: one per line in the notation "
                   "(e.g. 123m456p789s1122z3m) or as JSON {\"hand\": ..., \"melds\": ..., \"visible\": ...}; "
                   "blank lines and # comments are skipped")
    p.add_argument("-o", "--output", help="file to append records to (default standard output); "
                   "a rerun skips the input lines it already holds")
    p.add_argument("--format", choices=("jsonl", "csv"), default=None,
                   help="output format (default csv for an output named *.csv, else jsonl)")
    p.add_argument("--draws", type=int, default=12, metavar="N", help="draws to look ahead (default 12)")
    p.add_argument("--players", type=int, default=4, choices=(3, 4), help="3 or 4 players (default 4)")
    p.add_argument("--beam", type=int, default=None, metavar="B",
                   help="keep at most B discards per improving draw")
    p.add_argument("--workers", type=int, default=None, metavar="N",
                   help="threads to analyse on (default one per core)")
    p.add_argument("--scheduler", default=None, metavar="ADDRESS",
                   help="run on the Dask cluster whose scheduler is at ADDRESS, e.g. tcp://host:8786")
    p.add_argument("--points", action="store_true",
                   help="score every completion natively as a win by self-draw and add the mean points of a win "
                   "and the points to expect to each record (melds as tiles)")
    add_points_options(p)
    add_changes_options(p, int)
    p.add_argument("--ordered", action="store_true",
                   help="write the records in input order; by default each is written as soon as its hand "
                   "is done, so that a slow hand holds nothing back (each record names its input line)")
    p.add_argument("--no-progress", action="store_true", help="never show the progress bar")
    return p


def _parse_line(text: str) -> Request | None:
    """The request written on one input line, None for a blank or comment line."""
    stripped = text.strip()
    if not stripped or stripped.startswith("#"):
        return None
    if not stripped.startswith("{"):
        text = stripped.split("#", 1)[0].strip()
        parse_tiles(text)
        return Request(text)
    try:
        item = json.loads(stripped)
    except RecursionError:
        raise HandError("not JSON this program reads: nested too deeply") from None
    except ValueError as e:  # bad JSON, or an integer of more digits than Python converts
        raise HandError(f"not JSON: {e}") from None
    if not isinstance(item, dict):
        raise HandError("a JSON line must be an object")
    unknown = sorted(set(item) - _JSON_KEYS)
    if unknown:
        raise HandError(f"unknown key {unknown[0]!r}; the keys are {', '.join(sorted(_JSON_KEYS))}")
    hand: Any = item.get("hand")
    melds: Any = item.get("melds", 0)
    visible: Any = item.get("visible", "")
    if not isinstance(hand, str):
        raise HandError("\"hand\" must be a string in the notation")
    if not isinstance(visible, str):
        raise HandError("\"visible\" must be a string in the notation")
    if isinstance(melds, list) and all(isinstance(m, str) for m in melds):
        for meld in melds:
            parse_meld(meld)
    elif isinstance(melds, bool) or not isinstance(melds, int):
        raise HandError("\"melds\" must be a count or a list of melds in the notation")
    for key in ("draws", "players", "beam"):
        if key in item and (isinstance(item[key], bool) or not isinstance(item[key], int)):
            raise HandError(f"{key!r} must be an integer")
    parse_tiles(hand)
    parse_tiles(visible)
    return Request(hand, melds, visible, item.get("draws"), item.get("players"), item.get("beam"))


_BOM = "\ufeff"


def _input_lines(source: Iterable[bytes | str]) -> Iterator[tuple[int, str | None]]:
    """(number, text) of each input line, numbered as `grep -n` numbers them: split at line
    feeds only, a byte-order mark before the first dropped; text is None for a line that is not
    UTF-8."""
    for number, raw in enumerate(source, 1):
        text: str
        if isinstance(raw, bytes):
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError:
                yield number, None
                continue
        else:
            text = raw
        if number == 1 and text.startswith(_BOM):
            text = text[len(_BOM):]
        yield number, text


_POINTS_KEYS = RESULT_KEYS + ("points", "expected_points", "points_win")


def _record(line: int, result: Result, points: dict[str, Any] | None = None) -> dict[str, Any]:
    """The output record of one good result: final chances only, not whole curves; with
    `points` (the scoring's settings, kept for a resume's check) the final points too, and with
    hand changes on, those (kept for the check as well)."""
    req = result.request
    rec: dict[str, Any] = {"line": line, "hand": req.hand,
                           "melds": req.melds if isinstance(req.melds, int) else list(req.melds),
                           "visible": req.visible, "draws": req.draws, "players": req.players, "beam": req.beam}
    if result.changes[0] or result.changes[1]:
        rec[_CHANGES_FIELD] = changes_form(result.changes)
    rec["shanten"] = result.shanten
    keys = RESULT_KEYS if points is None else _POINTS_KEYS
    if points is not None:
        rec["scoring"] = points
    if result.outlook is not None:
        rec.update(outlook_form(result.outlook, keys, final=True))
    else:
        discards = result.discards or ()
        rec["best"] = discards[0].tile if discards else None
        rec["discards"] = ranking_form(discards, keys, final=True)
    return rec


def _asked(req: Request, fmt: str, points: dict[str, Any] | None = None,
           changes: dict[str, Any] | None = None) -> tuple[Any, ...]:
    """What a record of `req` says it answered, as that format writes it (`changes` None
    without hand changes)."""
    melds: Any = req.melds if isinstance(req.melds, int) else list(req.melds)
    if fmt == "csv":
        melds = str(melds) if isinstance(melds, int) else " ".join(melds)
        beam = "" if req.beam is None else str(req.beam)
        return (req.hand, melds, req.visible, str(req.draws), str(req.players), beam, _settings_text(points),
                _settings_text(changes))
    return req.hand, melds, req.visible, req.draws, req.players, req.beam, points, changes


def _csv_fields(points: bool, changed: bool) -> list[str]:
    """The columns of a run with or without --points and hand changes."""
    return (_CSV_POINTS_FIELDS if points else _CSV_FIELDS) + ([_CHANGES_FIELD] if changed else [])


def _settings_text(settings: dict[str, Any] | None) -> str | None:
    """The scoring's settings, or the hand changes, as a CSV record holds them."""
    return None if settings is None else json.dumps(settings, sort_keys=True, separators=(",", ":"))


def _csv_text(row: Sequence[Any]) -> str:
    """One CSV record, as one string, so that it is written in one piece."""
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerow(row)
    return buffer.getvalue()


def _csv_row(rec: dict[str, Any]) -> list[Any]:
    if "discards" in rec:
        best = rec["discards"][0] if rec["discards"] else None
        shown: dict[str, Any] = best or {"ready": "", "win": "", "improving": [], "points": "", "expected_points": "",
                                         "points_win": ""}
    else:
        best, shown = None, rec
    melds = rec["melds"] if isinstance(rec["melds"], int) else " ".join(rec["melds"])
    beam = "" if rec["beam"] is None else rec["beam"]
    row = [rec["line"], rec["hand"], melds, rec["visible"], rec["draws"], rec["players"], beam, rec["shanten"],
           best["tile"] if best else "",
           shown["ready"], shown["win"], " ".join(f"{d['tile']}x{d['left']}" for d in shown["improving"])]
    if "scoring" in rec:
        row += [shown["points"], shown["expected_points"], shown["points_win"], _settings_text(rec["scoring"])]
    if _CHANGES_FIELD in rec:
        row.append(_settings_text(rec[_CHANGES_FIELD]))
    return row


def _not_ours(path: str, number: int, fmt: str) -> _Usage:
    return _Usage(f"{path} line {number} is not a {fmt} record of morvel-batch; remove it or choose another output")


# No record this program writes comes near this: a longer line is not one of its records, and
# is never held whole in memory.
_LONGEST_RECORD = 1 << 24


def _done_lines(f: IO[bytes], path: str, fmt: str) -> tuple[dict[int, tuple[Any, ...]], list[str] | None]:
    """What an earlier run wrote to the output open in `f`: for each input line number, what its
    record says it answered (as `_asked` gives it); and the file's header, if it holds one. A torn
    last record (a run stopped mid-write) is cut off the file. The file is read a line at a time."""
    f.seek(0)
    done: dict[int, tuple[Any, ...]] = {}
    header: list[str] | None = None
    lines_read = bytes_read = 0  # of whole lines
    kept_lines = kept_bytes = 0  # of whole records

    def whole_lines() -> Iterator[bytes]:
        # Each line that ends in a line feed; what follows the last one is a torn record.
        nonlocal lines_read, bytes_read
        while True:
            line = f.readline(_LONGEST_RECORD + 1)
            if not line.endswith(b"\n"):
                if len(line) > _LONGEST_RECORD:
                    raise _not_ours(path, lines_read + 1, fmt)
                return
            lines_read += 1
            bytes_read += len(line)
            yield line

    lines = whole_lines()
    if fmt == "csv":
        # A field may hold a line break inside its quotes, so records are read as csv reads
        # them; a record cut inside its quotes is torn as well.
        reader = csv.reader((line.decode("utf-8", errors="replace") for line in lines), strict=True)
        try:
            for record, row in enumerate(reader, 1):
                if record == 1 and row in _CSV_LAYOUTS:
                    header = row
                elif any(row):
                    try:
                        # Each layout has a length of its own.
                        if len(row) not in [len(layout) for layout in _CSV_LAYOUTS]:
                            raise ValueError
                        scored = len(row) >= len(_CSV_POINTS_FIELDS)
                        changed = len(row) in (len(_CSV_FIELDS) + 1, len(_CSV_POINTS_FIELDS) + 1)
                        settings = row[len(_CSV_POINTS_FIELDS) - 1] if scored else None
                        done[int(row[0])] = tuple(row[1:7]) + (settings, row[-1] if changed else None)
                    except ValueError:
                        raise _not_ours(path, kept_lines + 1, fmt) from None
                kept_lines, kept_bytes = lines_read, bytes_read
        except csv.Error:
            # Torn only where no whole line follows the one it failed on.
            if next(lines, None) is not None:
                raise _not_ours(path, kept_lines + 1, fmt) from None
    else:
        for line in lines:
            if line.strip():
                try:
                    rec = json.loads(line)
                    value = rec["line"]
                    if isinstance(value, bool) or not isinstance(value, int):
                        raise ValueError
                    done[value] = tuple(rec[key] for key in ("hand", "melds", "visible", "draws", "players",
                                                             "beam")) + (rec.get("scoring"),
                                                                         rec.get(_CHANGES_FIELD))
                except (ValueError, KeyError, TypeError, IndexError, RecursionError):
                    raise _not_ours(path, lines_read, fmt) from None
            kept_lines, kept_bytes = lines_read, bytes_read
    if kept_bytes < f.seek(0, os.SEEK_END):
        f.truncate(kept_bytes)
    return done, header


def _regular(path: str) -> bool:
    """Whether `path` is a regular file, or names none yet (which the run makes one)."""
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return True  # missing, or unreadable: opening it says which


def _locked(path: str) -> IO[bytes]:
    """The output file open to read and append, held by this run alone."""
    try:
        f = open(path, "a+b")
    except OSError as e:
        raise _Usage(f"{path}: {e.strerror}") from None
    if fcntl is not None:
        try:
            fcntl.flock(f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            f.close()
            raise _Usage(f"{path} is being written by another morvel-batch run") from None
        except OSError:
            pass  # a file system without locks: one run at a time is then the user's to keep
    return f


class _Interrupts:
    """Ctrl-C put off while a record is written and counted, so that the count told is true.

    While Python's own handler is in place on the main thread, this one takes its place for the
    run: outside a held section it raises KeyboardInterrupt at once, as that one does (the
    native calls stop on it); inside, when the section ends. Blocking the signal would not do:
    a signal that arrived just before a section has its handler run inside it."""

    def __init__(self) -> None:
        self.holding = False
        self.pending = False

    def _handler(self, signum: int, frame: Any) -> None:
        if self.holding:
            self.pending = True
        else:
            raise KeyboardInterrupt

    @contextlib.contextmanager
    def installed(self) -> Iterator[None]:
        ours = (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler)
        if ours:
            signal.signal(signal.SIGINT, self._handler)
        try:
            yield
        finally:
            if ours:
                signal.signal(signal.SIGINT, signal.default_int_handler)

    @contextlib.contextmanager
    def held(self) -> Iterator[None]:
        self.holding = True
        try:
            yield
        finally:
            self.holding = False
        if self.pending:
            self.pending = False
            raise KeyboardInterrupt


class _WriteError(Exception):
    """The output could not be written: one line, exit 1."""


def _executor(args: argparse.Namespace, stack: contextlib.ExitStack) -> concurrent.futures.Executor | None:
    if args.scheduler is None:
        return None
    try:
        import distributed
    except ImportError:
        raise _Usage("--scheduler needs Dask's distributed package: pip install 'morvel_native[dask]'") from None
    try:
        client = stack.enter_context(distributed.Client(args.scheduler, timeout=10))  # type: ignore[no-untyped-call]
    except (OSError, ValueError, TypeError) as e:
        raise _Usage(f"cannot reach the Dask scheduler at {args.scheduler}: {e}") from None
    workers = sum(client.nthreads().values())
    if not workers:
        raise _Usage(f"the Dask cluster at {args.scheduler} has no workers")
    args.workers = workers
    return client.get_executor()  # type: ignore[no-any-return]


def run(argv: Sequence[str], stdin: IO[str] | None = None, stdout: IO[str] | None = None,
        stderr: IO[str] | None = None) -> int:
    """Run `morvel-batch` with the arguments `argv` and return its exit status.

    Parameters: `argv`, the arguments after the program name; `stdin`, `stdout`, `stderr`,
    the streams to use (default the process's). Returns 0, or 2 when an argument or any input
    line was bad (every good line is still written), 1 when the output could not be written
    (a full disk, say: no torn record is left in an output file), 130 after Ctrl-C, 141 when
    the output pipe closed. Raises nothing for bad input; each bad line is reported as `line N: message`.

        >>> import io
        >>> run(["-", "--draws", "2", "--no-progress"], stdin=io.StringIO("123m456p789s1122z\\n"),
        ...     stdout=io.StringIO())
        0
    """
    stdin = sys.stdin if stdin is None else stdin
    stdout = sys.stdout if stdout is None else stdout
    stderr = sys.stderr if stderr is None else stderr
    written = 0
    output: str | None = None

    def say(message: str) -> None:
        # tqdm.write clears a shown bar first and redraws it after.
        tqdm.tqdm.write(message, file=stderr)

    try:
        interrupts = _Interrupts()
        with contextlib.ExitStack() as stack:
            stack.enter_context(interrupts.installed())
            args = _parser().parse_args(list(argv))
            if args.draws < 0:
                raise _Usage("--draws must not be negative")
            if args.beam is not None and args.beam < 1:
                raise _Usage("--beam must be at least 1")
            if args.workers is not None and args.workers < 1:
                raise _Usage("--workers must be at least 1")
            if args.workers is not None and args.scheduler is not None:
                raise _Usage("--workers is for local threads; a Dask cluster has its own workers")
            scoring: Scoring | None = None
            points: dict[str, Any] | None = None
            if args.points:
                scoring = Scoring(seat_wind=args.seat, round_wind=args.round, dora=args.dora,
                                  riichi=not args.no_riichi)
                points = {"seat": args.seat, "round": args.round, "dora": args.dora, "riichi": not args.no_riichi,
                          "order": "points" if args.by_points else "win"}
                try:
                    parse_tiles(args.dora)
                    native_pricing(scoring, (), args.players)
                except HandError as e:
                    raise _Usage(str(e).replace("seat_wind", "--seat").replace("round_wind", "--round")) from None
            elif points_options_given(args):
                raise _Usage(POINTS_ONLY)
            changed = args.tegawari or args.shanten_down
            if (problem := changes_problem(args)) is not None:
                raise _Usage(problem)
            extra = 1 if args.extra is None else args.extra
            changes = changes_form((args.tegawari, args.shanten_down, extra)) if changed else None
            output = args.output
            fmt = args.format or ("csv" if args.output and args.output.endswith(".csv") else "jsonl")
            done: dict[int, tuple[Any, ...]] = {}
            header: list[str] | None = None
            target: IO[bytes] | None = None
            if args.output is not None and not _regular(args.output):
                # A device or a pipe holds nothing to resume from, and cannot be cut back.
                try:
                    target = stack.enter_context(open(args.output, "ab"))
                except OSError as e:
                    raise _Usage(f"{args.output}: {e.strerror or e}") from None
                if stat.S_ISFIFO(os.fstat(target.fileno()).st_mode):
                    say(f"morvel-batch: {args.output} is a pipe, which cannot be read back: "
                        "a rerun starts again rather than resuming")
            elif args.output is not None:
                target = stack.enter_context(_locked(args.output))
                try:
                    done, header = _done_lines(target, args.output, fmt)
                except OSError as e:
                    raise _Usage(f"{args.output}: {e.strerror or e}") from None
                # The header is one of the layouts: its points columns and its changes column tell which.
                if header is not None and ("scoring" in header) != (points is not None):
                    raise _Usage(f"{args.output} holds the columns of a run {'without' if points else 'with'} "
                                 "--points; choose another output")
                if header is not None and (_CHANGES_FIELD in header) != changed:
                    raise _Usage(f"{args.output} holds the columns of a run {'without' if changed else 'with'} "
                                 "--tegawari or --shanten-down; choose another output")
            try:
                # Bytes where there are bytes, so that lines split as grep -n counts them and a
                # line that is not UTF-8 is one bad line.
                source: Iterable[bytes | str] = (
                    getattr(stdin, "buffer", stdin) if args.input == "-"
                    else stack.enter_context(open(args.input, "rb")))
            except OSError as e:
                raise _Usage(f"{e.filename}: {e.strerror}") from None
            executor = _executor(args, stack)

            bad = 0
            # The input line of each request, by its index in the run.
            numbers: dict[int, int] = {}
            given = 0  # requests given to the analysis, each its index

            def foreign(number: int) -> _Usage:
                return _Usage(f"{output} holds a record of input line {number} that this input and these "
                              "settings do not give; choose another output")

            def parsed(text: str) -> Request | None:
                req = _parse_line(text)
                if req is not None and args.points and args.dora:
                    # The indicators lie face up: seen by every player.
                    req = dataclasses.replace(req, visible=req.visible + args.dora)
                return req

            def requests() -> Iterator[Request]:
                nonlocal bad, given
                last = 0
                for number, text in _input_lines(source):
                    last = number
                    if number in done:
                        # A rerun goes on with the output of the same input and settings only.
                        try:
                            asked = None if text is None else parsed(text)
                        except HandError:
                            asked = None
                        if asked is None or _asked(settled(asked, args.draws, args.players, args.beam), fmt,
                                                   points, changes) != done[number]:
                            raise foreign(number)
                        continue
                    try:
                        if text is None:
                            raise HandError("not UTF-8 text")
                        req = parsed(text)
                    except HandError as e:
                        bad += 1
                        say(f"line {number}: {_short(str(e))}")
                        continue
                    if req is not None:
                        numbers[given] = number
                        given += 1
                        yield req
                beyond = [n for n in done if n > last]
                if beyond:
                    raise foreign(min(beyond))

            # A file is read whole so that the bar knows the total, and a resumed output is checked
            # against all of its input before anything is written; otherwise standard input streams.
            todo: Iterable[Request] = requests() if args.input == "-" and not done else list(requests())
            # Records printed on the terminal would run through a bar drawn there.
            # A file gets each record in whole writes of its own, so that a failed one can be
            # cut off again; standard output is whatever stream the caller gave.
            out: IO[str] | None = None
            if target is None:
                if stdout is None:
                    raise _WriteError("standard output is closed; name an output with -o")
                out = stdout
            quiet = args.no_progress or (out is not None and out.isatty())
            # The length of the output's whole records, to cut a record a failed write tore.
            whole = 0 if target is None else os.fstat(target.fileno()).st_size

            def emit(text: str) -> None:
                nonlocal whole
                try:
                    if out is not None:
                        out.write(text)
                        out.flush()
                    elif target is not None:
                        payload = text.encode("utf-8")
                        data = memoryview(payload)
                        while data:
                            data = data[os.write(target.fileno(), data):]
                        whole += len(payload)
                except BrokenPipeError:
                    raise
                except OSError as e:
                    if target is not None:
                        with contextlib.suppress(OSError):
                            target.truncate(whole)
                    where = "standard output" if target is None else output
                    raise _WriteError(f"cannot write {where}: {e.strerror or e}") from None

            if fmt == "csv" and not header:
                emit(_csv_text(_csv_fields(points is not None, changed)))
            results = stack.enter_context(contextlib.closing(analyse_many(
                todo, executor=executor, draws=args.draws, players=args.players, beam=args.beam,
                workers=args.workers, progress=False if quiet else None, ordered=args.ordered, scoring=scoring,
                order="points" if args.by_points else "win", tegawari=args.tegawari, shanten_down=args.shanten_down,
                extra=extra)))
            for result in results:
                number = numbers.pop(result.index)
                if result.error is not None:
                    bad += 1
                    say(f"line {number}: {result.error}")
                    continue
                rec = _record(number, result, points)
                with interrupts.held():
                    emit(_csv_text(_csv_row(rec)) if fmt == "csv" else json.dumps(rec, allow_nan=False) + "\n")
                    written += 1
            if not bad and not done and given == 0:
                say("morvel-batch: the input holds no hands (only blank and # comment lines, or nothing)")
            return 2 if bad else 0
    except _Usage as e:
        print(f"morvel-batch: error: {e}", file=stderr)
        return 2
    except _WriteError as e:
        print(f"morvel-batch: error: {e}", file=stderr)
        if output is None and stdout is not None:
            drop_output(stdout)
        return 1
    except KeyboardInterrupt:
        resume = ", a rerun with the same output resumes" if output else ""
        print(f"morvel-batch: interrupted; {written} records written{resume}", file=stderr)
        return 130
    except BrokenPipeError:
        # Whoever read the output has gone.
        drop_output(stdout)
        return 141


def main() -> int:
    """The `morvel-batch` entry point: `run` on the process's arguments and streams."""
    return run(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
