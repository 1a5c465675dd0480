"""The web API's requests and answers as plain data: a JSON object in, a JSON object out, each
field checked before any analysis and refused with the one-line message the commands give.

The server (`morvel_analysis.web.server`) runs these on worker threads; nothing here knows
about HTTP beyond the status a refusal carries."""

from __future__ import annotations

import base64
import binascii
import math
import os
import time
from collections.abc import Callable, Mapping
from typing import Any

from .._forms import COMMAND_KEYS, outlook_form, ranking_form
from .._outlook import MOST_EXTRA
from ..analysis import Cancel, shared_analyst, shared_tables
from ..logs import Game, LogError, decisions, parse_log
from ..logs.review import review, review_form
from ..notation import HandError, format_tiles, parse_tiles
from ..requests import checked
from ..scoring import Scoring, ScoringRules, score

__all__ = ["CHANGES_UP_TO", "MAX_BEAM", "MAX_DRAWS", "REVIEW_DRAWS", "REVIEW_WORKERS", "RequestError", "log_players",
           "outlook", "prepared", "prepared_review", "rank", "review_game", "score_hand", "version"]

# What a server takes at most: a drawn hand has at most 14 discards, so a wider beam keeps them
# all, and no player draws more than a wall's share in a hand.
MAX_DRAWS = 30
MAX_BEAM = 14
# The farthest shanten whose answers count hand changes; farther hands get the straight road.
CHANGES_UP_TO = 4
# A review looks as far ahead as the command does by default; its decisions share a few threads
# of their own, so that one long game does not take every core from the other requests.
REVIEW_DRAWS = 17
REVIEW_WORKERS = max(1, min(4, os.cpu_count() or 1))

Progress = Callable[[int, int], None]


class RequestError(ValueError):
    """A request the API refuses: its message, and the HTTP status that says whose fault it is."""

    def __init__(self, message: str, status: int = 400) -> None:
        super().__init__(message)
        self.status = status


def _fields(body: Any, allowed: tuple[str, ...], required: tuple[str, ...]) -> Mapping[str, Any]:
    if not isinstance(body, dict):
        raise RequestError("the request must be a JSON object")
    for name in body:
        if name not in allowed:
            raise RequestError(f"unknown field {name!r}; the fields are {', '.join(allowed)}")
    for name in required:
        if name not in body:
            raise RequestError(f"the field {name!r} is missing")
    return body


def _text(body: Mapping[str, Any], name: str, default: str = "") -> str:
    value = body.get(name, default)
    if not isinstance(value, str):
        raise RequestError(f"{name} must be a text in the notation, got {type(value).__name__}")
    return value


def _whole(body: Mapping[str, Any], name: str, default: int | None, lowest: int, highest: int) -> int | None:
    # A null is a field not given: without this, a null draw count reached the solver as None.
    value = body.get(name)
    if value is None:
        return default
    # JSON has no integers apart from numbers; 3.0 is not taken for 3.
    if isinstance(value, bool) or not isinstance(value, int):
        raise RequestError(f"{name} must be a whole number, got {value!r}")
    if not lowest <= value <= highest:
        raise RequestError(f"{name} must be {lowest} to {highest}, got {value}")
    return value


def _flag(body: Mapping[str, Any], name: str, default: bool) -> bool:
    value = body.get(name, default)
    if not isinstance(value, bool):
        raise RequestError(f"{name} must be true or false, got {value!r}")
    return value


def _melds(body: Mapping[str, Any]) -> list[str]:
    value = body.get("melds", [])
    if not isinstance(value, list) or not all(isinstance(m, str) for m in value):
        raise RequestError("melds must be a list of melds in the notation, like [\"234m\", \"closed:1111s\"]")
    if len(value) > 4:
        raise RequestError(f"a hand has 0 to 4 melds, not {len(value)}")
    return value


_SCORING_FIELDS = ("seat", "round", "dora", "riichi", "ura", "red_fives", "honba", "riichi_sticks")


def _scoring(body: Mapping[str, Any], players: int) -> Scoring | None:
    value = body.get("scoring")
    if value is None:
        return None
    fields = _fields(value, _SCORING_FIELDS, ())
    red = _whole(fields, "red_fives", 1, 0, 4)
    assert red is not None
    try:
        return Scoring(seat_wind=_text(fields, "seat", "1z"), round_wind=_text(fields, "round", "1z"),
                       dora=_text(fields, "dora"), riichi=_flag(fields, "riichi", True), ura=_flag(fields, "ura", True),
                       honba=_whole(fields, "honba", 0, 0, 1000) or 0,
                       riichi_sticks=_whole(fields, "riichi_sticks", 0, 0, 1000) or 0,
                       rules=ScoringRules(red_fives=(red, red, red), players=players))
    except (HandError, ValueError, TypeError) as e:
        raise RequestError(str(e)) from None


_HAND_FIELDS = ("hand", "melds", "draws", "visible", "players", "beam", "scoring", "order", "tegawari",
                "shanten_down", "extra")


def _model(fields: Mapping[str, Any]) -> dict[str, Any]:
    """The hand changes the analysis counts, as the Analyst takes them. Tegawari is on unless a
    request turns it off: players compare these numbers with tools that count a kept draw that
    reshapes the hand, not with the straight road alone."""
    extra = _whole(fields, "extra", 1, 0, MOST_EXTRA)
    return {"tegawari": _flag(fields, "tegawari", True), "shanten_down": _flag(fields, "shanten_down", False),
            "extra": extra}


def prepared(body: Any, drawn: bool) -> dict[str, Any]:
    """The request of `rank` (`drawn`) or `outlook`, every field and the hand itself checked as
    the analysis checks them, so that a bad one is refused before any work."""
    fields = _fields(body, _HAND_FIELDS, ("hand",))
    players = _whole(fields, "players", 4, 3, 4)
    assert players is not None
    order = fields.get("order", "win")
    if order not in ("win", "points"):
        raise RequestError(f"order must be 'win' or 'points', got {order!r}")
    model = _model(fields)
    scoring = _scoring(fields, players)
    if order == "points" and scoring is None:
        raise RequestError("order 'points' needs a scoring")
    visible = _text(fields, "visible")
    if scoring is not None and scoring.dora:
        # The indicators lie face up: seen by every player, as the command counts them.
        visible += scoring.dora
    r = {"hand": _text(fields, "hand"), "melds": _melds(fields), "draws": _whole(fields, "draws", 12, 0, MAX_DRAWS),
         "visible": visible, "players": players, "beam": _whole(fields, "beam", None, 1, MAX_BEAM),
         "scoring": scoring, "order": order, "model": model}
    _analysed(lambda: checked(r["hand"], r["melds"], r["visible"], players, drawn, r["draws"], r["beam"]))
    r["note"] = None
    if model["tegawari"] or model["shanten_down"]:
        shanten = _analysed(lambda: shared_analyst().shanten(r["hand"], len(r["melds"])))
        if shanten > CHANGES_UP_TO:
            # Past it a ranking with changes takes many seconds, or more memory than a server
            # should give one request; the straight road answers in a moment, and says so.
            model.update(tegawari=False, shanten_down=False)
            r["note"] = f"hand changes are counted up to {CHANGES_UP_TO} shanten"
    if scoring is not None:
        try:
            shared_analyst().check_scoring(r["hand"], scoring, melds=r["melds"], visible=visible, players=players)
        except (HandError, TypeError) as e:
            raise RequestError(str(e)) from None
    return r


def _finite(curve: list[float] | None) -> list[float] | None:
    # JSON has no infinities; a curve never holds one, but a refusal is better than bad JSON.
    if curve is not None and not all(math.isfinite(x) for x in curve):
        raise RequestError("an answer is not a finite number", status=500)
    return curve


def _analysed(call: Callable[[], Any]) -> Any:
    try:
        return call()
    except HandError as e:
        raise RequestError(str(e)) from None
    except ValueError as e:  # a request the solver refuses: too many draws for the tiles left, say
        raise RequestError(str(e)) from None


def _shanten_by_form(hand: str, melds: list[str]) -> dict[str, int | None]:
    """The shanten by form: four sets and a pair, and (closed hands only) seven pairs and
    thirteen orphans, by their own rules; the hand's shanten is the least of them."""
    counts = parse_tiles(hand).counts
    regular = shared_tables().regular_shanten(counts, len(melds))
    if melds:
        return {"regular": regular, "seven_pairs": None, "thirteen_orphans": None}
    held = sum(1 for c in counts if c)
    pairs = sum(1 for c in counts if c >= 2)
    orphans = [counts[k] for k in (0, 8, 9, 17, 18, *range(26, 34))]
    return {"regular": regular, "seven_pairs": 6 - min(pairs, 7) + max(0, 7 - held),
            "thirteen_orphans": 13 - sum(1 for c in orphans if c) - (1 if any(c >= 2 for c in orphans) else 0)}


def _said(r: dict[str, Any]) -> dict[str, Any]:
    """The model an answer counted, with why it is not the one asked for where it is not."""
    said = dict(r["model"])
    if r["note"] is not None:
        said["note"] = r["note"]
    return said


def rank(r: dict[str, Any], progress: Progress | None = None, cancel: Cancel | None = None) -> dict[str, Any]:
    """`POST /api/rank`: every discard of a drawn hand that keeps its shanten, best first, for a
    request `prepared` for it."""
    started = time.perf_counter()
    analyst = shared_analyst()
    discards = _analysed(lambda: analyst.rank_discards(
        r["hand"], melds=r["melds"], draws=r["draws"], visible=r["visible"], players=r["players"], beam=r["beam"],
        scoring=r["scoring"], order=r["order"], progress=progress, cancel=cancel, **r["model"]))
    shanten = _analysed(lambda: analyst.shanten(r["hand"], len(r["melds"])))
    rows = ranking_form(discards, COMMAND_KEYS)
    for row, d in zip(rows, discards):
        row["shanten"] = d.outlook.shanten
        for key in ("ready", "win", "points", "expected_points", "points_win"):
            _finite(row[key])
    return {"hand": format_tiles(parse_tiles(r["hand"])), "melds": r["melds"], "shanten": shanten,
            "forms": _shanten_by_form(r["hand"], r["melds"]), "draws": r["draws"], "model": _said(r),
            "discards": rows, "ms": (time.perf_counter() - started) * 1e3}


def outlook(r: dict[str, Any], progress: Progress | None = None, cancel: Cancel | None = None) -> dict[str, Any]:
    """`POST /api/outlook`: the outlook of a resting hand as it stands, for a request `prepared`
    for it."""
    started = time.perf_counter()
    analyst = shared_analyst()
    view = _analysed(lambda: analyst.outlook(
        r["hand"], melds=r["melds"], draws=r["draws"], visible=r["visible"], players=r["players"], beam=r["beam"],
        scoring=r["scoring"], progress=progress, cancel=cancel, **r["model"]))
    form = outlook_form(view, COMMAND_KEYS)
    for key in ("ready", "win", "points", "expected_points", "points_win"):
        _finite(form[key])
    return {"hand": format_tiles(parse_tiles(r["hand"])), "melds": r["melds"], "shanten": view.shanten,
            "forms": _shanten_by_form(r["hand"], r["melds"]), "draws": r["draws"], "model": _said(r), **form,
            "ms": (time.perf_counter() - started) * 1e3}


_SCORE_FLAGS = ("tsumo", "riichi", "double_riichi", "ippatsu", "last_tile", "after_kan", "robbing_kan", "first_draw")
_SCORE_FIELDS = ("hand", "win", "melds", *_SCORE_FLAGS, "seat", "round", "dora", "ura", "honba", "riichi_sticks",
                 "players", "red_fives")


def score_hand(body: Any) -> dict[str, Any]:
    """`POST /api/score`: the yaku, han, fu, limit and payments of a complete hand."""
    fields = _fields(body, _SCORE_FIELDS, ("hand", "win"))
    players = _whole(fields, "players", 4, 3, 4)
    red = _whole(fields, "red_fives", 1, 0, 4)
    assert players is not None and red is not None
    flag = {name: _flag(fields, name, False) for name in _SCORE_FLAGS}
    try:
        s = score(_text(fields, "hand"), _text(fields, "win"), melds=_melds(fields), tsumo=flag["tsumo"],
                  riichi=flag["riichi"], double_riichi=flag["double_riichi"], ippatsu=flag["ippatsu"],
                  last_tile=flag["last_tile"], after_kan=flag["after_kan"], robbing_kan=flag["robbing_kan"],
                  first_draw=flag["first_draw"], seat_wind=_text(fields, "seat", "1z"),
                  round_wind=_text(fields, "round", "1z"), dora=_text(fields, "dora"), ura=_text(fields, "ura"),
                  honba=_whole(fields, "honba", 0, 0, 1000) or 0,
                  riichi_sticks=_whole(fields, "riichi_sticks", 0, 0, 1000) or 0,
                  rules=ScoringRules(red_fives=(red, red, red), players=players))
    except (HandError, TypeError) as e:
        raise RequestError(str(e)) from None
    return {"han": s.han, "fu": s.fu, "yaku": [list(y) for y in s.yaku], "fu_parts": [list(f) for f in s.fu_parts],
            "limit": s.limit, "yakuman": s.yakuman, "base": s.base, "points": s.points,
            "payments": {"ron": s.payments.ron, "dealer": s.payments.dealer, "others": s.payments.others}}


_LOG_FIELDS = ("log", "log_base64")
_REVIEW_FIELDS = (*_LOG_FIELDS, "label", "seat", "player", "by", "draws", "beam")


def _game(fields: Mapping[str, Any]) -> Game:
    """The game of a request's log: its text as `log`, or its file's bytes (a gzip file, say) in
    base64 as `log_base64`."""
    given = [name for name in _LOG_FIELDS if fields.get(name) is not None]
    if not given:
        raise RequestError("the field 'log' is missing (the log's text, or a gzip file in base64 as 'log_base64')")
    if len(given) == 2:
        raise RequestError("give the log as 'log' or as 'log_base64', not both")
    value = fields[given[0]]
    if not isinstance(value, str):
        raise RequestError(f"{given[0]} must be a text, got {type(value).__name__}")
    data: bytes | str = value
    if given[0] == "log_base64":
        try:
            data = base64.b64decode(value, validate=True)
        except (binascii.Error, ValueError):
            raise RequestError("log_base64 is not base64") from None
    try:
        return parse_log(data)
    except LogError as e:
        raise RequestError(str(e)) from None


def log_players(body: Any) -> dict[str, Any]:
    """`POST /api/review/players`: the player count and the names a log gives its seats."""
    game = _game(_fields(body, _LOG_FIELDS, ()))
    return {"players": game.players, "names": list(game.names)}


def _seat(fields: Mapping[str, Any], game: Game) -> int:
    player = fields.get("player")
    if player is None:
        seat = _whole(fields, "seat", 0, 0, 3)
        assert seat is not None
        if seat >= game.players:
            raise RequestError(f"seat must be 0 to {game.players - 1}, got {seat}")
        return seat
    named = [i for i, name in enumerate(game.names) if name == player]
    if not named:
        raise RequestError(f"no player named {player!r} (the players: {', '.join(game.names)})")
    if len(named) > 1:
        raise RequestError(f"{len(named)} seats are named {player!r}; give the seat instead")
    return named[0]


def prepared_review(body: Any) -> dict[str, Any]:
    """The request of `review_game`: the settings checked first, then the log read and the seat's
    decisions replayed, so that a log the rules refuse is refused before any work."""
    fields = _fields(body, _REVIEW_FIELDS, ())
    if fields.get("seat") is not None and fields.get("player") is not None:
        raise RequestError("give seat or player, not both")
    _whole(fields, "seat", 0, 0, 3)
    player = fields.get("player")
    if player is not None and not isinstance(player, str):
        raise RequestError(f"player must be a name, got {player!r}")
    by = fields.get("by", "win")
    if by not in ("win", "points"):
        raise RequestError(f"by must be 'win' or 'points', got {by!r}")
    label = fields.get("label", "log")
    if not isinstance(label, str):
        raise RequestError(f"label must be a text, got {type(label).__name__}")
    r: dict[str, Any] = {"label": label, "by": by,
                         "draws": _whole(fields, "draws", REVIEW_DRAWS, 0, MAX_DRAWS),
                         "beam": _whole(fields, "beam", None, 1, MAX_BEAM)}
    game = _game(fields)
    r.update(game=game, seat=_seat(fields, game))
    try:
        for _ in decisions(game, r["seat"]):
            pass
    except LogError as e:
        raise RequestError(str(e)) from None
    return r


def _all_finite(value: Any) -> None:
    if isinstance(value, float) and not math.isfinite(value):
        raise RequestError("an answer is not a finite number", status=500)
    if isinstance(value, dict):
        for v in value.values():
            _all_finite(v)
    elif isinstance(value, list):
        for v in value:
            _all_finite(v)


def review_game(r: dict[str, Any], progress: Progress | None = None, cancel: Cancel | None = None) -> dict[str, Any]:
    """`POST /api/review`: every decision of a seat in a played game, the discard made against
    the best, for a request `prepared_review` for it; `progress` is told each decision done."""
    started = time.perf_counter()
    game: Game = r["game"]
    reviewed = _analysed(lambda: review(game, r["seat"], by=r["by"], draws=r["draws"], beam=r["beam"],
                                        workers=REVIEW_WORKERS, progress=progress, cancel=cancel))
    form = review_form(r["label"], reviewed)
    s = reviewed.summary()
    form["summary"] = {"decisions": s.decisions, "matched": s.matched, "win_loss": s.win_loss,
                       "largest_win_loss": s.largest_win_loss, "points_loss": s.points_loss}
    form["players"] = game.players
    form["names"] = list(game.names)
    _all_finite(form)
    form["ms"] = (time.perf_counter() - started) * 1e3
    return form


def version() -> dict[str, Any]:
    """`GET /api/version`."""
    import importlib.metadata

    try:
        installed = importlib.metadata.version("morvel_native")
    except importlib.metadata.PackageNotFoundError:  # run from a source tree
        installed = "unknown"
    return {"version": installed, "max_draws": MAX_DRAWS, "max_beam": MAX_BEAM}
