"""`morvel-review`: a played game's log, turn by turn, the discard made against the best.

    morvel-review game.mjlog
    morvel-review game.json --player Alice --by points
    morvel-review logs/*.mjlog.gz --seat 2 --json > review.jsonl
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
from collections.abc import Sequence
from typing import Any, TextIO

from ..logs import LogError, read_log
from ..logs.review import GameReview, review, review_form, turn_record
from .common import run_command

NARROWEST = 60


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="morvel-review",
        description="Review a played game from its log (the XML or the JSON form, plain or gzipped): at each "
        "discard of a seat, the discard made against the best by the chance of winning or by the points to expect. "
        "The model is single-player: it counts no danger of dealing in, so turns where another seat has declared "
        "riichi are marked R, and the turns after the seat's own riichi are forced and skipped.")
    p.add_argument("logs", nargs="+", metavar="LOG", help="game log files")
    who = p.add_mutually_exclusive_group()
    who.add_argument("--seat", type=int, default=None, metavar="N",
                     help="the seat to review, 0 to 3 in the log's order (default 0, the first player it names)")
    who.add_argument("--player", default=None, metavar="NAME", help="the seat of the player so named")
    p.add_argument("--by", choices=("win", "points"), default="win",
                   help="rank by the chance of winning (default) or by the points to expect with the round's scoring")
    p.add_argument("--draws", type=int, default=17, metavar="N",
                   help="look at most N draws ahead (default 17); each turn looks as far as its own draws left")
    p.add_argument("--beam", type=int, default=None, metavar="B",
                   help="at most B discards kept per improving draw: faster on far hands")
    p.add_argument("--workers", type=int, default=None, metavar="N", help="threads (default: every core)")
    p.add_argument("--html", metavar="OUT", default=None,
                   help="also write the review as one self-contained HTML file, the tiles drawn as the web page "
                   "draws them")
    p.add_argument("--no-progress", action="store_true", help="never show progress on standard error")
    p.add_argument("--json", action="store_true",
                   help="one JSON line per decision: log, round, turn, seat, hand, melds, made, best, win_made, "
                   "win_best, win_loss, points_made, points_best, points_loss, danger, skipped")
    return p


def _seat(args: argparse.Namespace, names: Sequence[str], path: str) -> int:
    if args.player is not None:
        if args.player not in names:
            raise LogError(f"{path}: no player named {args.player!r} (the players: {', '.join(names)})")
        return list(names).index(args.player)
    seat = 0 if args.seat is None else args.seat
    if not 0 <= seat < len(names):
        raise LogError(f"{path}: seat must be 0 to {len(names) - 1}, got {seat}")
    return seat


def _table(path: str, r: GameReview, out: TextIO) -> None:
    width = max(NARROWEST, shutil.get_terminal_size((100, 24)).columns)
    out.write(f"{path}: seat {r.seat}{f' ({r.name})' if r.name else ''}, by {r.by}\n")
    points = r.by == "points"
    for summary, label in ((s, s.label) for s in r.rounds()):
        out.write(f"\n{label}\n")
        head = f"{'turn':>4}  {'made':>4} {'best':>4} {'win':>6} {'best':>6} {'loss':>6}"
        if points:
            head += f" {'points':>7} {'best':>7} {'loss':>7}"
        hand_width = max(14, width - len(head) - 4)
        out.write(f"{head}  {'hand':<{hand_width}}\n")
        for t in r.turns:
            d = t.decision
            if d.label != label:
                continue
            hand = (d.hand + (" " + " ".join(d.melds) if d.melds else ""))[:hand_width]
            if t.skipped:
                out.write(f"{d.turn:>4}  {d.made:>4} {'':>4} {'(after riichi)':>20}  {hand}\n")
                continue
            rec = turn_record(path, t)
            mark = "R" if t.danger else " "
            line = (f"{d.turn:>3}{mark}  {d.made:>4} {t.best or '-':>4} {100 * (rec['win_made'] or 0):5.1f}% "
                    f"{100 * (rec['win_best'] or 0):5.1f}% {100 * t.win_loss:5.1f}%")
            if points:
                line += (f" {rec['points_made'] or 0:7.0f} {rec['points_best'] or 0:7.0f} "
                         f"{t.points_loss or 0:7.0f}")
            out.write(f"{line}{'' if t.matched else ' *'}  {hand}\n")
        out.write(f"  {summary.matched}/{summary.decisions} as the best; win chance lost {100 * summary.win_loss:.1f} "
                  f"points in all, {100 * summary.largest_win_loss:.1f} at most"
                  + (f"; {summary.points_loss:.0f} points to expect lost" if summary.points_loss is not None else "")
                  + "\n")
    g = r.summary()
    out.write(f"\ngame: {g.matched}/{g.decisions} as the best; win chance lost {100 * g.win_loss:.1f} points in all, "
              f"{100 * g.largest_win_loss:.1f} at most"
              + (f"; {g.points_loss:.0f} points to expect lost" if g.points_loss is not None else "") + "\n")


def run(argv: Sequence[str], out: TextIO | None = None, err: TextIO | None = None) -> int:
    out = out or sys.stdout
    err = err or sys.stderr
    args = _parser().parse_args(argv)
    if args.draws < 0:
        err.write("morvel-review: --draws must be at least 0\n")
        return 2
    status = 0
    pages: list[dict[str, Any]] = []
    # Progress where someone watches: a terminal's standard error.
    shown = not args.no_progress and hasattr(err, "isatty") and err.isatty()
    for number, path in enumerate(args.logs, 1):
        def told(done: int, total: int, number: int = number) -> None:
            err.write(f"\rmorvel-review: log {number}/{len(args.logs)}, decision {done}/{total}\x1b[K")
            err.flush()

        try:
            game = read_log(path)
            seat = _seat(args, game.names, path)
            reviewed = review(game, seat, by=args.by, draws=args.draws, beam=args.beam, workers=args.workers,
                              progress=told if shown else None)
            if shown:
                err.write("\r\x1b[K")
        except (LogError, OSError) as e:
            err.write(f"morvel-review: {path}: {e}\n" if not str(e).startswith(path) else f"morvel-review: {e}\n")
            status = 1
            continue
        if args.html:
            pages.append(review_form(path, reviewed))
        if args.json:
            for t in reviewed.turns:
                out.write(json.dumps(turn_record(path, t)) + "\n")
        else:
            _table(path, reviewed, out)
    if args.html and pages:
        from ..logs.html import review_html
        try:
            with open(args.html, "w", encoding="utf-8") as f:
                f.write(review_html(pages))
        except OSError as e:
            err.write(f"morvel-review: cannot write {args.html}: {e.strerror}\n")
            return 1
    return status


def main(argv: Sequence[str] | None = None) -> int:
    return run_command("morvel-review", run, argv)
