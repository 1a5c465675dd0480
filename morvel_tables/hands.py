"""Hands in the usual notation: digits then a suit letter, e.g. `123m456p789s1122z`.

m, p and s are the three suits (kinds 0-8, 9-17, 18-26), z the seven honors (27-33).
A 0 stands for a red five and counts as a 5.
"""

KINDS = 34
_SUIT_BASE = {"m": 0, "p": 9, "s": 18, "z": 27}
_SUIT_SIZE = {"m": 9, "p": 9, "s": 9, "z": 7}


class HandError(ValueError):
    """A hand text that is not in the notation."""


def parse_hand(text: str) -> list[int]:
    """The 34 counts of a hand written in the notation."""
    counts = [0] * KINDS
    digits: list[int] = []
    for ch in text.replace(" ", ""):
        if ch.isdigit():
            digits.append(int(ch))
            continue
        suit = ch.lower()
        if suit not in _SUIT_BASE:
            raise HandError(f"unknown character {ch!r} in {text!r}; use digits and m, p, s, z")
        if not digits:
            raise HandError(f"suit letter {ch!r} has no digits before it in {text!r}")
        for d in digits:
            number = 5 if d == 0 and suit != "z" else d
            if not 1 <= number <= _SUIT_SIZE[suit]:
                raise HandError(f"{d}{suit} is not a tile")
            counts[_SUIT_BASE[suit] + number - 1] += 1
        digits = []
    if digits:
        raise HandError(f"digits at the end of {text!r} have no suit letter")
    for kind, c in enumerate(counts):
        if c > 4:
            raise HandError(f"{tile_name(kind)} appears {c} times; a kind has four copies")
    return counts


def tile_name(kind: int) -> str:
    """The notation of one tile kind, e.g. `5p` or `7z`."""
    for suit, base in _SUIT_BASE.items():
        if base <= kind < base + _SUIT_SIZE[suit]:
            return f"{kind - base + 1}{suit}"
    raise ValueError(f"no tile kind {kind}")


def format_hand(counts: list[int]) -> str:
    """The notation of 34 counts, suits in m, p, s, z order."""
    parts = []
    for suit, base in _SUIT_BASE.items():
        digits = "".join(str(i + 1) * counts[base + i] for i in range(_SUIT_SIZE[suit]))
        if digits:
            parts.append(digits + suit)
    return "".join(parts)
