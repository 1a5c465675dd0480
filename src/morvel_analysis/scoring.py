"""Scoring a complete hand: its yaku, han, fu, limit and payments, by the core's native scorer.

    >>> from morvel_analysis import score
    >>> s = score("234m456p678s22z555m", "5m", tsumo=True, riichi=True, seat_wind="2z")
    >>> s.han, s.fu, s.points, [name for name, _ in s.yaku]
    (2, 30, 2000, ['riichi', 'menzen tsumo'])

Hands and melds are written in the notation of the rest of the package, `0` for a red five.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Sequence

from ._outlook import Pricing, ScoringError, score_classes, score_hand
from .notation import HandError, parse_meld, parse_tiles

__all__ = ["Payments", "Score", "Scoring", "ScoringRules", "score"]


@dataclasses.dataclass(frozen=True)
class ScoringRules:
    """The rules a hand is scored by: the common modern ones by default.

    `double_wind_pair_fu` is 4 or 2, the fu of a pair that is both the seat and the round
    wind; `red_fives` the red fives of m, p and s in the set; `double_yakuman` counts the
    13-sided kokushi, the tanki suuankou, the pure chuuren and daisuushii twice. The flags are
    True or False; anything else is refused where the rules are used. Renhou (a win on a
    discard before one's first draw) is not scored as a yaku under any of these rules."""

    open_tanyao: bool = True
    kazoe_yakuman: bool = True
    double_wind_pair_fu: int = 4
    kiriage_mangan: bool = False
    double_yakuman: bool = True
    red_fives: tuple[int, int, int] = (1, 1, 1)
    players: int = 4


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
    With `riichi` a closed hand (closed kans keep it closed) is taken as riichi once it is
    ready, as the common single-player model does; with `ura` the ura dora are the
    expectation over the tiles unseen once the hand is complete, one indicator per dora
    indicator, drawn without replacement. Red fives held count exactly, the fives drawn later
    by the chance that the unseen fives give (a plain five is taken to be discarded before a
    red one). A completion without a yaku is no win: the chances count only wins that score.
    The rules' player count is the outlook's."""

    seat_wind: str | int = "1z"
    round_wind: str | int = "1z"
    dora: str = ""
    rules: ScoringRules = ScoringRules()
    riichi: bool = True
    ura: bool = True
    honba: int = 0
    riichi_sticks: int = 0


def _notation_problem(scoring: Scoring, melds: Sequence[str]) -> None:
    """Raises the notation's own `HandError` for the first text of `scoring` or `melds` that is
    not in it, so that a refusal says what the parser says."""
    if isinstance(scoring.dora, str):
        parse_tiles(scoring.dora)
    for meld in melds:
        if isinstance(meld, str):
            parse_meld(meld)


# The native pricings last made, by the identity of their Scoring (kept, so that the identity
# stays its own), the melds and the player count: a caller ranks hand after hand under one
# Scoring, and reading it, or even hashing its fields, costs more than finding it here.
_PRICINGS: dict[tuple[int, tuple[str, ...], int], tuple[Scoring, Pricing]] = {}
_MOST_PRICINGS = 64


def native_pricing(scoring: Scoring, melds: Sequence[str], players: int) -> Pricing:
    """The native pricing of `scoring` for a hand with `melds` (in the notation) and `players`."""
    texts = melds if type(melds) is tuple else tuple(melds)
    key = (id(scoring), texts, players)
    found = _PRICINGS.get(key)
    if found is not None and found[0] is scoring:
        return found[1]
    if not isinstance(scoring, Scoring):
        raise TypeError(f"scoring must be a Scoring, not {type(scoring).__name__}")
    try:
        pricing = Pricing(scoring, texts, players)
    except ScoringError as e:
        _notation_problem(scoring, texts)
        raise HandError(str(e)) from None
    if len(_PRICINGS) >= _MOST_PRICINGS:
        _PRICINGS.clear()
    _PRICINGS[key] = (scoring, pricing)
    return pricing


def score(hand: str, win: str, *, melds: Sequence[str] = (), closed_kans: Sequence[str] = (),
          tsumo: bool = False, riichi: bool = False, double_riichi: bool = False, ippatsu: bool = False,
          last_tile: bool = False, after_kan: bool = False, robbing_kan: bool = False, first_draw: bool = False,
          seat_wind: str | int = "1z", round_wind: str | int = "1z", dora: str = "", ura: str = "",
          honba: int = 0, riichi_sticks: int = 0, rules: ScoringRules = ScoringRules()) -> Score:
    """Score a complete hand.

    Parameters:
        hand: the concealed tiles, the winning tile among them (`0` for a red five).
        win: the winning tile.
        melds: the melds, each a run (`234m`), three of a kind or four (an open or added
            kan), or a closed kan written `closed:1111s`; closed_kans: each closed kan's four
            tiles, written either way.
        tsumo: won by self-draw, else on a discard; riichi, double_riichi, ippatsu; last_tile
            (haitei or houtei), after_kan (rinshan), robbing_kan (chankan), first_draw
            (tenhou or chiihou).
        seat_wind, round_wind: `1z` to `4z` (or east, south, west, north); the dealer is east.
        dora, ura: the indicator tiles (ura counted only with riichi).
        honba, riichi_sticks: the counters on the table.

    Raises `HandError` for a hand that is not complete, has no yaku, or breaks the rules (riichi,
    double riichi and ippatsu need a closed hand; the indicators are tiles too, and no more ura
    than dora indicators are shown; fives past the plain ones the set holds count as red), and
    `TypeError` for a flag that is not True or False.
    """
    try:
        scored: Score = score_hand(hand, win, melds, closed_kans, tsumo, riichi, double_riichi, ippatsu, last_tile,
                                   after_kan, robbing_kan, first_draw, seat_wind, round_wind, dora, ura, honba,
                                   riichi_sticks, rules)
        return scored
    except ScoringError as e:
        # The notation's own message where a text is not in it.
        for text in (hand, win, dora, ura):
            if isinstance(text, str):
                parse_tiles(text)
        for meld in (*melds, *closed_kans):
            if isinstance(meld, str):
                parse_meld(meld)
        raise HandError(str(e)) from None


score_classes(Score, Payments)
