"""The notation's parser as it was written first, one character at a time: the reference the
faster parser is compared with, results and messages alike."""

from morvel_analysis.notation import KINDS, HandError, Tiles, tile_name

_SUIT_BASE = {"m": 0, "p": 9, "s": 18, "z": 27}
_SUIT_SIZE = {"m": 9, "p": 9, "s": 9, "z": 7}
_FIVES = {"m": 4, "p": 13, "s": 22}
_DIGITS = "0123456789"
_RED = "r"  # a red five, as 0
_HONORS = "h"  # honors, as z


def parse_tiles(text):
    counts = [0] * KINDS
    red = [0, 0, 0]
    digits = []
    for ch in text:
        if ch.isspace():
            continue
        if ch in _DIGITS or ch == _RED:
            digits.append(ch)
            continue
        suit = ch.lower() if ch.isascii() else ch
        if suit == _HONORS:
            suit = "z"
        if suit not in _SUIT_BASE:
            raise HandError(f"unknown character {ch!r} in {text!r}; use the digits 0-9 (r or 0 for a red five) "
                            "and m, p, s, z (or h)")
        if not digits:
            raise HandError(f"suit letter {ch!r} has no digits before it in {text!r}")
        for d in digits:
            if d in ("0", _RED) and suit in _FIVES:
                red["mps".index(suit)] += 1
                number = 5
            elif d == _RED:
                number = 0
            else:
                number = int(d)
            if not 1 <= number <= _SUIT_SIZE[suit]:
                raise HandError(f"{d}{suit} is not a tile")
            counts[_SUIT_BASE[suit] + number - 1] += 1
        digits = []
    if digits:
        left = "".join(digits)
        if _RED in left:
            raise HandError(f"{left!r} at the end of {text!r} has no suit letter; a red five is written "
                            "0 or r before its suit letter, as in 0m or 406m")
        raise HandError(f"the digits {left!r} at the end of {text!r} have no suit letter after them")
    for kind, c in enumerate(counts):
        if c > 4:
            raise HandError(f"{tile_name(kind)} appears {c} times; a kind has four copies")
    for i, suit in enumerate("mps"):
        if red[i] > 1:
            raise HandError(f"{red[i]} red fives of {suit} in {text!r}; a suit has one")
    return Tiles(tuple(counts), (red[0], red[1], red[2]))


def parse_hand(text):
    return list(parse_tiles(text).counts)
