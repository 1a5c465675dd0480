"""A played game reviewed: at each decision of a seat, the discards ranked by the chance of
winning (or the points to expect, with the round's scoring), the one made, the best, and what
the difference cost.

Each decision is a single-player question: the seat's hand, melds and the tiles it sees, its own
draws left as the draws to look ahead (at most `draws`). The danger of dealing in is not in the
model, so turns where another seat has declared riichi are marked; the turns after the seat's
own riichi are forced and skipped.
"""

from __future__ import annotations

import concurrent.futures
import os
import threading
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import Any

from ..analysis import Analyst, Cancel
from ..notation import Tiles, format_tiles, parse_tiles
from ..scoring import Scoring, ScoringRules
from .model import Game
from .replay import Decision, decisions

__all__ = ["GameReview", "RoundSummary", "Turn", "review", "review_form", "turn_record"]

_WINDS = ("1z", "2z", "3z", "4z")


@dataclass(frozen=True)
class Turn:
    """One reviewed decision. `best` and `made` are tiles in the notation; `win` and `points`
    map each discard looked at to its chance of having won within the draws and, by points, its
    points to expect; the losses are the best's less the made one's (0 where they match)."""

    decision: Decision
    skipped: str | None = None        # "riichi": forced after the seat's own riichi
    best: str | None = None
    win: dict[str, float] = field(default_factory=dict)
    points: dict[str, float] = field(default_factory=dict)
    draws: int = 0
    by: str = "win"

    @property
    def made(self) -> str:
        return self.decision.made

    @property
    def matched(self) -> bool:
        """The discard made is as good as the best by the review's order (a tie counts)."""
        if self.skipped is not None or self.best is None:
            return False
        if self.by == "points":
            return self.points_loss == 0.0
        return self.win_loss == 0.0

    @property
    def win_loss(self) -> float:
        if self.skipped is not None or self.best is None:
            return 0.0
        return max(0.0, self.win[self.best] - self.win.get(_key(self.win, self.made), 0.0))

    @property
    def points_loss(self) -> float | None:
        if self.skipped is not None or self.best is None or not self.points:
            return None
        return max(0.0, self.points[self.best] - self.points.get(_key(self.points, self.made), 0.0))

    @property
    def danger(self) -> bool:
        """Another seat has declared riichi: the model counts no danger of dealing in."""
        return bool(self.decision.others_riichi)


def _same(a: str, b: str) -> bool:
    # A red five and a plain one are the same discard for the outlook.
    return parse_tiles(a).counts == parse_tiles(b).counts


def _key(values: dict[str, float], tile: str) -> str:
    return next((k for k in values if _same(k, tile)), tile)


@dataclass(frozen=True)
class RoundSummary:
    label: str
    decisions: int
    matched: int
    win_loss: float
    largest_win_loss: float
    points_loss: float | None


@dataclass(frozen=True)
class GameReview:
    seat: int
    name: str
    by: str
    turns: tuple[Turn, ...]

    def rounds(self) -> list[RoundSummary]:
        out: list[RoundSummary] = []
        for index in sorted({t.decision.round for t in self.turns}):
            out.append(_summary([t for t in self.turns if t.decision.round == index]))
        return out

    def summary(self) -> RoundSummary:
        return _summary(list(self.turns), "game")


def _summary(turns: list[Turn], label: str | None = None) -> RoundSummary:
    counted = [t for t in turns if t.skipped is None]
    losses = [t.win_loss for t in counted]
    points = [t.points_loss for t in counted if t.points_loss is not None]
    return RoundSummary(label or turns[0].decision.label, len(counted), sum(t.matched for t in counted),
                        sum(losses), max(losses, default=0.0), sum(points) if points else None)


def _scoring(d: Decision) -> Scoring:
    reds = (1, 1, 1) if d.red else (0, 0, 0)
    return Scoring(seat_wind=_WINDS[d.seat_wind], round_wind=_WINDS[d.round_wind], dora=d.dora,
                   rules=ScoringRules(red_fives=reds, players=d.players), honba=d.honba, riichi_sticks=d.sticks)


def _without(hand: str, tile: str) -> str:
    tiles, gone = parse_tiles(hand), parse_tiles(tile)
    counts = tuple(a - b for a, b in zip(tiles.counts, gone.counts))
    m, p, s = (a - b for a, b in zip(tiles.red, gone.red))
    return format_tiles(Tiles(counts, (m, p, s)))


def _last(curve: tuple[float, ...] | None) -> float:
    return curve[-1] if curve else 0.0


def review_turn(d: Decision, by: str = "win", draws: int = 17, beam: int | None = None,
                analyst: Analyst | None = None, cancel: Cancel | None = None) -> Turn:
    """One decision reviewed (on `analyst`, or this thread's own)."""
    if d.riichi:
        return Turn(d, skipped="riichi", by=by)
    from ..analysis import shared_analyst
    a = analyst or shared_analyst()
    horizon = max(0, min(d.draws_left, draws))
    melds = list(d.melds)
    visible = d.visible
    scoring = _scoring(d) if by == "points" else None
    ranked = a.rank_discards(d.hand, melds=melds or 0, draws=horizon, visible=visible, players=d.players,
                             beam=beam, scoring=scoring, order="points" if scoring else "win", cancel=cancel)
    win = {x.tile: x.outlook.win[-1] for x in ranked}
    points = {x.tile: _last(x.outlook.expected_points) for x in ranked} if scoring else {}
    if not any(_same(t, d.made) for t in win):
        # A discard that raises the shanten: its own outlook, the tile seen.
        view = a.outlook(_without(d.hand, d.made), melds=melds or 0, draws=horizon, visible=visible + d.made,
                         players=d.players, beam=beam, scoring=scoring, cancel=cancel)
        win[d.made] = view.win[-1]
        if scoring:
            points[d.made] = _last(view.expected_points)
    best = ranked[0].tile if ranked else None
    # A discard that gives up a shanten can still be worth more than every one that keeps it.
    order = points if scoring else win
    if best is None or order[_key(order, d.made)] > order[best]:
        best = _key(order, d.made)
    return Turn(d, best=best, win=win, points=points, draws=horizon, by=by)


def review(game: Game, seat: int, *, by: str = "win", draws: int = 17, beam: int | None = None,
           workers: int | None = None, progress: Callable[[int, int], object] | None = None,
           cancel: Cancel | None = None) -> GameReview:
    """Every decision of `seat` reviewed, on `workers` threads (default: every core), each with
    an `Analyst` of its own: the native calls release the interpreter lock."""
    if by not in ("win", "points"):
        raise ValueError(f"by must be 'win' or 'points', got {by!r}")
    if not 0 <= seat < game.players:
        raise ValueError(f"seat must be 0 to {game.players - 1}, got {seat}")
    asked = list(decisions(game, seat))
    turns = list(_reviewed(asked, by, draws, beam, workers, progress, cancel))
    return GameReview(seat, game.names[seat] if seat < len(game.names) else "", by, tuple(turns))


def _reviewed(asked: list[Decision], by: str, draws: int, beam: int | None, workers: int | None,
              progress: Callable[[int, int], object] | None, cancel: Cancel | None) -> Iterator[Turn]:
    local = threading.local()

    def one(d: Decision) -> Turn:
        if not hasattr(local, "analyst"):
            from ..analysis import shared_tables
            local.analyst = Analyst(shared_tables())
        return review_turn(d, by, draws, beam, local.analyst, cancel)

    count = workers or os.cpu_count() or 1
    if count == 1:
        for i, d in enumerate(asked):
            yield one(d)
            if progress:
                progress(i + 1, len(asked))
        return
    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        futures = [pool.submit(one, d) for d in asked]
        try:
            for i, f in enumerate(futures):
                yield f.result()
                if progress:
                    progress(i + 1, len(asked))
        finally:
            for f in futures:
                f.cancel()


def turn_record(path: str, t: Turn) -> dict[str, Any]:
    """One decision as the JSON lines write it."""
    d = t.decision
    made_win = t.win.get(next((k for k in t.win if k.replace("0", "5") == d.made.replace("0", "5")), d.made))
    return {"log": path, "round": d.label, "turn": d.turn, "seat": d.seat, "hand": d.hand, "melds": list(d.melds),
            "made": d.made, "best": t.best, "draws": t.draws,
            "win_made": made_win, "win_best": t.win.get(t.best) if t.best else None, "win_loss": t.win_loss,
            "points_made": t.points.get(d.made) if t.points else None,
            "points_best": t.points.get(t.best) if t.points and t.best else None, "points_loss": t.points_loss,
            "danger": t.danger, "skipped": t.skipped}


def review_form(path: str, r: GameReview) -> dict[str, Any]:
    """A review as the HTML page and the web API give it: its rounds, each with its summary and
    its turns' records."""
    rounds = []
    for summary in r.rounds():
        turns = [dict(turn_record(path, t), matched=t.matched) for t in r.turns if t.decision.label == summary.label]
        rounds.append({"label": summary.label, "decisions": summary.decisions, "matched": summary.matched,
                       "win_loss": summary.win_loss, "points_loss": summary.points_loss, "turns": turns})
    return {"log": path, "seat": r.seat, "name": r.name, "by": r.by, "rounds": rounds}

