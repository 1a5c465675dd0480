"""A played game as both log formats read: its rules, players and rounds, each round its deal
and its steps in the order they were played.

A tile is a small int: its kind (0-33: 1m-9m, 1p-9p, 1s-9s, 1z-7z) for a plain tile, or
`RED_BASE + suit` (34, 35, 36) for the red five of m, p or s. The logs' own numbering (copies
0-135, or 11-53) stays in the readers.
"""

from __future__ import annotations

from dataclasses import dataclass, field

__all__ = ["RED_BASE", "Call", "Deal", "Discard", "Draw", "Game", "LogError", "NewDora", "Riichi", "Round",
           "RoundEnd", "Step", "kind_of", "tile_text"]

RED_BASE = 34
_SUITS = "mps"


class LogError(ValueError):
    """A file that is not a game log of a known form, or a round that breaks the rules."""


def kind_of(tile: int) -> int:
    """The kind of a tile: a red five is a five."""
    return 9 * (tile - RED_BASE) + 4 if tile >= RED_BASE else tile


def tile_text(tile: int) -> str:
    """One tile in the package's notation, a red five as `0m`."""
    if tile >= RED_BASE:
        return f"0{_SUITS[tile - RED_BASE]}"
    if tile >= 27:
        return f"{tile - 26}z"
    return f"{tile % 9 + 1}{_SUITS[tile // 9]}"


@dataclass(frozen=True)
class Draw:
    seat: int
    tile: int


@dataclass(frozen=True)
class Discard:
    seat: int
    tile: int
    tsumogiri: bool = False  # the tile just drawn
    riichi: bool = False     # the discard that declares riichi


@dataclass(frozen=True)
class Call:
    """A meld made: `chi`, `pon`, `kan` (an open kan of a discard), `added_kan`, `closed_kan`
    or `north` (three players set a north aside). `tiles` are all the meld's tiles, `called`
    the one taken from `from_seat`'s discard (or, for an added kan, the tile added)."""

    seat: int
    kind: str
    tiles: tuple[int, ...]
    called: int | None = None
    from_seat: int | None = None


@dataclass(frozen=True)
class NewDora:
    indicator: int


@dataclass(frozen=True)
class Riichi:
    """A riichi accepted: its stick is on the table."""

    seat: int


@dataclass(frozen=True)
class RoundEnd:
    """`win` (with the winners and, for a win by discard, the seat that dealt in) or `draw`."""

    kind: str
    winners: tuple[int, ...] = ()
    from_seat: int | None = None
    deltas: tuple[int, ...] = ()


Step = Draw | Discard | Call | NewDora | Riichi | RoundEnd


@dataclass(frozen=True)
class Deal:
    """A round's start: `round_wind` 0-3 (east to north), `number` 0-3 within the wind."""

    round_wind: int
    number: int
    honba: int
    sticks: int
    dealer: int
    scores: tuple[int, ...]
    dora: int
    hands: tuple[tuple[int, ...], ...]

    @property
    def label(self) -> str:
        return f"{'ESWN'[self.round_wind]}{self.number + 1}" + (f"-{self.honba}" if self.honba else "")


@dataclass(frozen=True)
class Round:
    deal: Deal
    steps: tuple[Step, ...]


@dataclass(frozen=True)
class Game:
    players: int
    red: bool  # the game plays one red five a suit
    names: tuple[str, ...]
    rounds: tuple[Round, ...] = field(default=())
