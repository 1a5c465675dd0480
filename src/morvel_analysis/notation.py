"""Hands in the usual notation: digits then a suit letter, e.g. `123m456p789s1122z`.

m, p and s are the three suits (kinds 0-8, 9-17, 18-26), z (or h) the seven honors (27-33:
east, south, west, north, white, green, red); suit letters may be capitals. A `0` (or `r`) in
a suit is a red five: it counts as a 5 in the counts, and `Tiles` remembers it so that the hand
can be written back as it was given (with `0`); a suit has one red five. Spaces are ignored, so
`123m 456p` is `123m456p`.

    >>> parse_hand("406m 11z")[:9]
    [0, 0, 0, 1, 1, 1, 0, 0, 0]
    >>> format_tiles(parse_tiles("406m11z"))
    '406m11z'
"""

from __future__ import annotations

import dataclasses
from collections.abc import Sequence

# The plain notation (ASCII digits, suit letters, spaces, red fives as fives) read natively;
# None for anything else, a kind over four included, which `_parse` then explains.
from ._outlook import scan_notation

__all__ = [
    "KINDS",
    "HandError",
    "Tiles",
    "check_copies",
    "format_hand",
    "format_tiles",
    "out_of_play",
    "parse_hand",
    "parse_meld",
    "parse_tiles",
    "tile_name",
]

KINDS = 34
_SUIT_BASE = {"m": 0, "p": 9, "s": 18, "z": 27}
_SUIT_SIZE = {"m": 9, "p": 9, "s": 9, "z": 7}
_FIVES = {"m": 4, "p": 13, "s": 22}  # the kind a red five counts as
_DIGITS = "0123456789r"  # r: a red five, as 0
_LETTERS = {"h": "z"}  # another letter for a suit


class HandError(ValueError):
    """A hand text that is not in the notation, or tiles that cannot be together."""


@dataclasses.dataclass(frozen=True)
class Tiles:
    """Parsed tiles: the 34 counts (red fives counted as fives) and the red fives among them."""

    counts: tuple[int, ...]
    red: tuple[int, int, int] = (0, 0, 0)  # red fives of m, p and s

    def __len__(self) -> int:
        return sum(self.counts)


def _parse(text: str) -> Tiles:
    """`parse_tiles` one character at a time: any whitespace, red fives, and every message."""
    counts = [0] * KINDS
    red = [0, 0, 0]
    digits: list[str] = []
    for ch in text:
        if ch.isspace():
            continue
        if ch in _DIGITS:
            digits.append(ch)
            continue
        suit = ch.lower() if ch.isascii() else ch
        suit = _LETTERS.get(suit, suit)
        if suit not in _SUIT_BASE:
            raise HandError(f"unknown character {ch!r} in {text!r}; use the digits 0-9 (r or 0 for a red five) "
                            "and m, p, s, z (or h)")
        if not digits:
            raise HandError(f"suit letter {ch!r} has no digits before it in {text!r}")
        for d in digits:
            if d in "0r" and suit in _FIVES:
                red["mps".index(suit)] += 1
                number = 5
            else:
                number = -1 if d == "r" else int(d)
            if not 1 <= number <= _SUIT_SIZE[suit]:
                raise HandError(f"{d}{suit} is not a tile")
            counts[_SUIT_BASE[suit] + number - 1] += 1
        digits = []
    if digits:
        pending = "".join(digits)
        if "r" in pending:
            # 5mr, as some tools write a red five: here the r comes after its letter.
            raise HandError(f"{pending!r} at the end of {text!r} has no suit letter; a red five is written "
                            "0 or r before its suit letter, as in 0m or 406m")
        raise HandError(f"the digits {pending!r} at the end of {text!r} have no suit letter after them")
    for kind, c in enumerate(counts):
        if c > 4:
            raise HandError(f"{tile_name(kind)} appears {c} times; a kind has four copies")
    for suit, n in zip("mps", red):
        if n > 1:
            raise HandError(f"{n} red fives of {suit} in {text!r}; a suit has one")
    return Tiles(tuple(counts), (red[0], red[1], red[2]))


def text_counts(text: str) -> bytes:
    """The 34 counts of `text` as bytes, red fives as fives; raises as `parse_tiles` does."""
    counts = scan_notation(text) if type(text) is str else None
    return bytes(parse_tiles(text).counts) if counts is None else counts


def parse_tiles(text: str) -> Tiles:
    """The tiles written in `text`; raises `HandError` for anything not in the notation.

    Only the ASCII digits 0-9 (and r, a red five) are digits: a fullwidth or superscript digit
    is refused, not read as a number. A kind may appear at most four times, and a suit holds
    one red five.
    """
    # A str subclass may iterate its own way, and a red five needs its suit counted.
    if type(text) is str and "0" not in text and "r" not in text:
        counts = scan_notation(text)
        if counts is not None:
            return Tiles(tuple(counts))
    return _parse(text)


def parse_hand(text: str) -> list[int]:
    """The 34 counts of the tiles written in `text` (see `parse_tiles`)."""
    counts = scan_notation(text) if type(text) is str else None
    return list(parse_tiles(text).counts if counts is None else counts)


CLOSED = "closed:"


def parse_meld(text: str) -> Tiles:
    """One meld set aside: a run of three in a suit, three of a kind, or four of a kind (an open
    kan); a closed kan is written `closed:1111s`."""
    closed = isinstance(text, str) and text.startswith(CLOSED)
    tiles = parse_tiles(text[len(CLOSED):] if closed else text)
    if not is_meld(tiles.counts):
        raise HandError(f"{text!r} is not a meld; a meld is a run like 123m, three or four of a kind, "
                        "or a closed kan written closed:1111s")
    if closed and len(tiles) != 4:
        raise HandError(f"{text!r} is not a kan; a closed kan is four of a kind, written closed:1111s")
    return tiles


def is_meld(counts: Sequence[int]) -> bool:
    """Whether 34 counts are a run of three in a suit, three of a kind or four of a kind."""
    kinds = [k for k, c in enumerate(counts) for _ in range(c)]
    same = len(set(kinds)) == 1
    run = (len(kinds) == 3 and kinds[0] < 27 and kinds[0] // 9 == kinds[2] // 9
           and kinds[1] == kinds[0] + 1 and kinds[2] == kinds[0] + 2)
    return (len(kinds) in (3, 4) and same) or run


def tile_name(kind: int) -> str:
    """The notation of one tile kind, e.g. `5p` or `7z`."""
    for suit, base in _SUIT_BASE.items():
        if base <= kind < base + _SUIT_SIZE[suit]:
            return f"{kind - base + 1}{suit}"
    raise ValueError(f"no tile kind {kind}")


def format_hand(counts: Sequence[int], red: Sequence[int] = (0, 0, 0)) -> str:
    """The notation of 34 counts, suits in m, p, s, z order; `red` fives of m, p, s are `0`."""
    parts = []
    for suit, base in _SUIT_BASE.items():
        digits = []
        for i in range(_SUIT_SIZE[suit]):
            n = counts[base + i]
            if suit in _FIVES and i == 4:
                reds = min(n, red["mps".index(suit)])
                digits.append("0" * reds + "5" * (n - reds))
            else:
                digits.append(str(i + 1) * n)
        if any(digits):
            parts.append("".join(digits) + suit)
    return "".join(parts)


def format_tiles(tiles: Tiles) -> str:
    """The notation of parsed tiles, red fives written as `0`."""
    return format_hand(tiles.counts, tiles.red)


def check_copies(counts: Sequence[int], seen: Sequence[int]) -> None:
    """Raises `HandError` for the first kind held and seen more than four times together."""
    for kind, (held, visible) in enumerate(zip(counts, seen)):
        if held + visible > 4:
            raise HandError(f"{tile_name(kind)} is held and visible {held + visible} times; "
                            "a kind has four copies")


def out_of_play(players: int) -> range:
    """The kinds not in the game: 2m to 8m with three players, none with four."""
    return range(1, 8) if players == 3 else range(0)
