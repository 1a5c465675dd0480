"""Scoring a complete hand: its yaku, han, fu, limit and payments, by the core's native scorer.

    >>> from morvel_analysis import score
    >>> s = score("234m456p678s22z555m", "5m", tsumo=True, riichi=True, seat_wind="2z")
    >>> s.han, s.fu, s.points, [name for name, _ in s.yaku]
    (2, 30, 2000, ['riichi', 'menzen tsumo'])

Hands and melds are written in the notation of the rest of the package, `0` for a red five.
"""

from __future__ import annotations

import dataclasses
import functools
from collections.abc import Sequence

from typing import Any

from ._outlook import price_completions, score_hand
from .notation import HandError, Tiles, parse_meld, parse_tiles

__all__ = ["Payments", "Score", "Scoring", "ScoringRules", "score"]

_WINDS = {"1z": 0, "2z": 1, "3z": 2, "4z": 3, "e": 0, "s": 1, "w": 2, "n": 3,
          "east": 0, "south": 1, "west": 2, "north": 3}


@dataclasses.dataclass(frozen=True)
class ScoringRules:
    """The rules a hand is scored by: the common modern ones by default.

    `double_wind_pair_fu` is 4 or 2, the fu of a pair that is both the seat and the round
    wind; `red_fives` the red fives of m, p and s in the set; `double_yakuman` counts the
    13-sided kokushi, the tanki suuankou, the pure chuuren and daisuushii twice."""

    open_tanyao: bool = True
    kazoe_yakuman: bool = True
    double_wind_pair_fu: int = 4
    kiriage_mangan: bool = False
    double_yakuman: bool = True
    red_fives: tuple[int, int, int] = (1, 1, 1)
    players: int = 4

    def _native(self, players: int | None = None) -> tuple[int, tuple[int, int, int], int]:
        if self.double_wind_pair_fu not in (2, 4):
            raise HandError(f"double_wind_pair_fu must be 2 or 4, got {self.double_wind_pair_fu}")
        flags = (self.open_tanyao * 1 | self.kazoe_yakuman * 2 | (self.double_wind_pair_fu == 4) * 4
                 | self.kiriage_mangan * 8 | self.double_yakuman * 16)
        return flags, self.red_fives, self.players if players is None else players


@dataclasses.dataclass(frozen=True)
class Payments:
    """What each player pays the winner, honba included: the discarder on a discard (`ron`),
    else on a self-draw the dealer (`dealer`, 0 when the winner deals) and each other player
    (`others`)."""

    ron: int = 0
    dealer: int = 0
    others: int = 0


@dataclasses.dataclass(frozen=True)
class Score:
    """A scored hand. `yaku` holds (name, han) pairs, dora last (a yakuman's han are 13 per
    yakuman it counts as); `fu_parts` (name, fu) pairs that sum to `fu` (0 for a yakuman);
    `limit` is None or "mangan", "haneman", "baiman", "sanbaiman", "yakuman" or
    "kazoe yakuman"; `points` is all the winner gets, riichi sticks included."""

    han: int
    fu: int
    yaku: tuple[tuple[str, int], ...]
    fu_parts: tuple[tuple[str, int], ...]
    limit: str | None
    yakuman: int
    base: int
    points: int
    payments: Payments

    @property
    def yaku_names(self) -> tuple[str, ...]:
        return tuple(name for name, _ in self.yaku)


@dataclasses.dataclass(frozen=True)
class Scoring:
    """The round and rules by which an outlook prices each completion natively, as a win by
    self-draw: the points curve and the expected points then follow (`Outlook.points`,
    `Outlook.expected_points`).

    `dora` holds the indicators (list them among the visible tiles too, as every tile seen).
    With `riichi` a closed hand is taken as riichi once it is ready, as the common
    single-player model does; with `ura` the ura dora are the expectation over the tiles
    unseen once the hand is complete (one indicator per dora indicator, each drawn alike).
    Red fives held count exactly, the fives drawn later by the chance that the unseen fives
    give (a plain five is taken to be discarded before a red one). The rules' player count is
    the outlook's."""

    seat_wind: str | int = "1z"
    round_wind: str | int = "1z"
    dora: str = ""
    rules: ScoringRules = ScoringRules()
    riichi: bool = True
    ura: bool = True
    honba: int = 0
    riichi_sticks: int = 0


def _meld_parts(melds: Sequence[str]) -> list[tuple[int, int, int]]:
    """Open melds as the native scorer takes them: (type, lowest kind, red fives)."""
    out = []
    for text in melds:
        meld = parse_meld(text)
        kinds = _kinds(meld)
        kind_type = 0 if kinds[0] != kinds[1] else (1 if len(kinds) == 3 else 2)
        out.append((kind_type, kinds[0], sum(meld.red)))
    return out


def _pricing(scoring: Scoring, melds: Sequence[str], players: int) -> tuple[Any, ...]:
    """The native pricing of `scoring`: melds, situation, rules and options, as
    `price_completions` takes them."""
    try:
        return _pricing_of(scoring, tuple(melds), players)
    except TypeError:  # a field that cannot be hashed: the checks below say what it should be
        return _pricing_of.__wrapped__(scoring, tuple(melds), players)


@functools.lru_cache(maxsize=64)
def _pricing_of(scoring: Scoring, melds: tuple[str, ...], players: int) -> tuple[Any, ...]:
    # A caller ranks hand after hand under one scoring; reading it costs more than a ranking.
    situation = (0, _wind(scoring.seat_wind, "seat_wind"), _wind(scoring.round_wind, "round_wind"),
                 _indicators(scoring.dora), scoring.honba, scoring.riichi_sticks)
    options = scoring.riichi * 1 | scoring.ura * 2
    return _meld_parts(melds), situation, scoring.rules._native(players), options


def _worths(scoring: Scoring, entries: Any, start: Any, start_red: tuple[int, int, int], visible: Any,
            visible_red: tuple[int, int, int], melds: Sequence[str], players: int) -> list[float]:
    """Each pricing entry's expected points under `scoring`."""
    native = _pricing(scoring, melds, players)
    try:
        return price_completions(entries, start, start_red, visible, visible_red, *native)
    except ValueError as e:
        raise HandError(str(e)) from None


def _wind(value: str | int, what: str) -> int:
    if isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= 3:
        return value
    if isinstance(value, str) and value.strip().lower() in _WINDS:
        return _WINDS[value.strip().lower()]
    raise HandError(f"{what} must be 1z to 4z (east to north), got {value!r}")


def _kinds(tiles: Tiles) -> list[int]:
    """Each tile's kind, in kind order."""
    counts = tiles.counts
    if not any(counts):  # no dora or ura given: the common case
        return []
    return [k for k, n in enumerate(counts) if n for _ in range(n)]


def _indicators(text: str) -> list[int]:
    return [] if text == "" else _kinds(parse_tiles(text))


def score(hand: str, win: str, *, melds: Sequence[str] = (), closed_kans: Sequence[str] = (),
          tsumo: bool = False, riichi: bool = False, double_riichi: bool = False, ippatsu: bool = False,
          last_tile: bool = False, after_kan: bool = False, robbing_kan: bool = False, first_draw: bool = False,
          seat_wind: str | int = "1z", round_wind: str | int = "1z", dora: str = "", ura: str = "",
          honba: int = 0, riichi_sticks: int = 0, rules: ScoringRules = ScoringRules()) -> Score:
    """Score a complete hand.

    Parameters:
        hand: the concealed tiles, the winning tile among them (`0` for a red five).
        win: the winning tile.
        melds: the open melds, each a run (`234m`), three of a kind or four (an open or
            added kan); closed_kans: each closed kan's four tiles.
        tsumo: won by self-draw, else on a discard; riichi, double_riichi, ippatsu; last_tile
            (haitei or houtei), after_kan (rinshan), robbing_kan (chankan), first_draw
            (tenhou or chiihou).
        seat_wind, round_wind: `1z` to `4z` (or east, south, west, north); the dealer is east.
        dora, ura: the indicator tiles (ura counted only with riichi).
        honba, riichi_sticks: the counters on the table.

    Raises `HandError` for a hand that is not complete, has no yaku, or breaks the rules.
    """
    tiles = parse_tiles(hand)
    won = parse_tiles(win)
    if len(won) != 1:
        raise HandError(f"the winning tile is one tile, got {win!r}")
    native_melds = _meld_parts(melds)
    for text in closed_kans:
        meld = parse_meld(text)
        kinds = _kinds(meld)
        if len(kinds) != 4:
            raise HandError(f"{text!r} is not a kan; a closed kan is four of a kind")
        native_melds.append((3, kinds[0], sum(meld.red)))
    flags = (tsumo * 1 | riichi * 2 | double_riichi * 4 | ippatsu * 8 | last_tile * 16 | after_kan * 32
             | robbing_kan * 64 | first_draw * 128)
    situation = (flags, _wind(seat_wind, "seat_wind"), _wind(round_wind, "round_wind"),
                 _indicators(dora), _indicators(ura), honba, riichi_sticks)
    try:
        yaku, han, fu, parts, limit, yakuman, base, (ron, dealer, others, total) = score_hand(
            bytes(tiles.counts), won.counts.index(1), tiles.red, native_melds, situation, rules._native())
    except ValueError as e:
        raise HandError(str(e)) from None
    return Score(han, fu, tuple(yaku), tuple(parts), limit or None, yakuman, base, total,
                 Payments(ron, dealer, others))
