"""The notation's parser as it was written first, one character at a time: the reference the
faster parser is compared with, results and messages alike."""

from morvel_analysis.notation import KINDS, HandError, Tiles, tile_name

_SUIT_BASE = {"m": 0, "p": 9, "s": 18, "z": 27}
_SUIT_SIZE = {"m": 9, "p": 9, "s": 9, "z": 7}
_FIVES = {"m": 4, "p": 13, "s": 22}
_DIGITS = "0123456789"


def parse_tiles(text):
    counts = [0] * KINDS
    red = [0, 0, 0]
    digits = []
    for ch in text:
        if ch.isspace():
            continue
        if ch in _DIGITS:
            digits.append(ord(ch) - ord("0"))
            continue
        suit = ch.lower() if ch.isascii() else ch
        if suit not in _SUIT_BASE:
            raise HandError(f"unknown character {ch!r} in {text!r}; use the digits 0-9 and m, p, s, z")
        if not digits:
            raise HandError(f"suit letter {ch!r} has no digits before it in {text!r}")
        for d in digits:
            if d == 0 and suit in _FIVES:
                red["mps".index(suit)] += 1
                number = 5
            else:
                number = d
            if not 1 <= number <= _SUIT_SIZE[suit]:
                raise HandError(f"{d}{suit} is not a tile")
            counts[_SUIT_BASE[suit] + number - 1] += 1
        digits = []
    if digits:
        raise HandError(f"digits at the end of {text!r} have no suit letter")
    for kind, c in enumerate(counts):
        if c > 4:
            raise HandError(f"{tile_name(kind)} appears {c} times; a kind has four copies")
    return Tiles(tuple(counts), (red[0], red[1], red[2]))


def parse_hand(text):
    return list(parse_tiles(text).counts)
