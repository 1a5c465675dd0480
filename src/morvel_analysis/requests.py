"""A request as the analysis reads it: hands and visible tiles in the notation, as `Tiles` or as
34 counts, melds as a count or as tiles, checked once before any native call."""

from __future__ import annotations

import itertools
import operator
from collections.abc import Sequence
from typing import Any, Union

from ._outlook import MOST_EXTRA
from .notation import (CLOSED, KINDS, HandError, Tiles, check_copies, format_hand, format_tiles, is_meld,
                       out_of_play, parse_meld, parse_tiles, text_counts, tile_name)

__all__ = ["Hand", "Melds", "changes_of", "check_in_play", "checked", "closed_hand", "counts_of", "meld_texts", "red_of",
           "with_melds"]

# A hand or a set of visible tiles: the notation, parsed `Tiles`, or 34 counts.
Hand = Union[str, Tiles, Sequence[int]]
# Melds set aside: how many, or the tiles of each (which then also count as visible).
Melds = Union[int, Sequence[Union[str, Tiles]]]

_NO_COUNTS = bytes(KINDS)
# Whose length is what they hold, so that it is checked before they are read.
_EXACT = frozenset([list, tuple, bytes, bytearray])


def counts_of(value: Hand, what: str) -> bytes | list[int]:
    """34 counts as bytes, the native calls' cheapest argument, or where one passes a byte as a
    list, which the native call refuses with its own message after the request's checks."""
    if isinstance(value, str):
        return text_counts(value)
    items: Sequence[Any] = value.counts if isinstance(value, Tiles) else value
    if type(items) not in _EXACT:
        try:
            size: int | None = len(items)
        except (TypeError, ValueError):  # no length, or a negative one
            size = None
        except OverflowError:
            raise HandError(f"{what} must have {KINDS} counts, got more than {KINDS}") from None
        if size == 0:
            return _NO_COUNTS
        if size is not None and size != KINDS:
            raise HandError(f"{what} must have {KINDS} counts, got {size}")
        # One past the counts at most: an endless iterable is refused, not read to its end.
        items = list(itertools.islice(items, KINDS + 1))
        if len(items) > KINDS:
            raise HandError(f"{what} must have {KINDS} counts, got more than {KINDS}")
    if not items:
        return _NO_COUNTS
    if len(items) != KINDS:
        raise HandError(f"{what} must have {KINDS} counts, got {len(items)}")
    try:
        return bytes(items)
    except (TypeError, ValueError):
        pass
    for item in items:
        if not hasattr(type(item), "__index__"):
            raise TypeError(f"counts of {what} must be integers, got {type(item).__name__}")
    return [operator.index(item) for item in items]


def red_of(value: Hand) -> tuple[int, int, int]:
    """The red fives written in a hand or tile text (`0` or `r`), or held by `Tiles`; counts
    carry none."""
    if isinstance(value, str):
        # Only a red five is written 0 or r; the request's own checks have read the text.
        return parse_tiles(value).red if "0" in value or "r" in value or type(value) is not str else (0, 0, 0)
    return value.red if isinstance(value, Tiles) else (0, 0, 0)


def meld_texts(melds: Melds) -> list[str]:
    """Each meld in the notation, as the scoring reads them."""
    if isinstance(melds, int):
        if melds:
            raise HandError("scoring needs each meld's tiles (say melds=['234m']), not their count")
        return []
    return [m if isinstance(m, str) else format_tiles(m) for m in melds]


def closed_hand(melds: Melds) -> bool:
    """Whether a hand with these melds is closed (none, or closed kans alone), so that keeping
    a ready hand declares riichi. A count of melds counts them as open."""
    if isinstance(melds, int):
        return melds == 0
    return all(isinstance(m, str) and m.startswith(CLOSED) for m in melds)


def changes_of(tegawari: bool, shanten_down: bool, extra: int, melds: Melds) -> tuple[bool, bool, int, bool]:
    """The native calls' hand changes, checked: (tegawari, shanten_down, extra, closed)."""
    for name, flag in (("tegawari", tegawari), ("shanten_down", shanten_down)):
        if not isinstance(flag, bool):
            raise TypeError(f"{name} must be True or False, got {flag!r}")
    if isinstance(extra, bool) or not isinstance(extra, int):
        raise TypeError(f"extra must be a whole number, got {extra!r}")
    if not 0 <= extra <= MOST_EXTRA:
        raise HandError(f"extra must be 0 to {MOST_EXTRA}, got {extra}")
    return tegawari, shanten_down, extra, closed_hand(melds)


def with_melds(melds: Sequence[str | Tiles], seen: bytes | list[int]) -> tuple[int, bytes | list[int]]:
    """How many melds there are, and the visible tiles with theirs added."""
    if isinstance(melds, str):
        raise TypeError("melds are a count or a list of melds, not one string")
    try:
        count = len(melds)
    except TypeError:
        raise TypeError(f"melds are a count or a list of melds, not {type(melds).__name__}") from None
    added = list(seen)
    for meld in melds:
        if isinstance(meld, str):
            tiles = parse_meld(meld)
        elif isinstance(meld, Tiles):
            if len(meld.counts) != KINDS:
                raise HandError(f"a meld must have {KINDS} counts, got {len(meld.counts)}")
            if not is_meld(meld.counts):
                raise HandError(f"{format_hand(meld.counts, meld.red)!r} is not a meld; a meld is a run like "
                                "123m, or three or four of a kind")
            tiles = meld
        else:
            raise TypeError(f"a meld is written in the notation or given as Tiles, not {type(meld).__name__}")
        added = [a + b for a, b in zip(added, tiles.counts)]
    try:
        return count, bytes(added)
    except (TypeError, ValueError):
        return count, added


# The kinds out of play for each player count the API takes.
_GONE = {players: out_of_play(players) for players in (3, 4)}


def check_in_play(counts: Sequence[int], seen: Sequence[int], players: int) -> None:
    """Refuses a hand or visible tiles that hold a kind out of play: the native solver ignores
    those kinds, so a hand that holds them is a typo."""
    for kind in _GONE[players]:
        if counts[kind] or seen[kind]:
            where = "in the hand" if counts[kind] else "among the visible tiles"
            raise HandError(f"{tile_name(kind)} {where} is out of play with {players} players")


def checked(hand: Hand, melds: Melds, visible: Hand, players: int, drawn: bool, draws: int,
            beam: int | None) -> tuple[bytes | list[int], int, bytes | list[int]]:
    """The hand's counts, meld count and visible tiles (the melds' tiles added) as the native
    calls take them, once every check the API makes before them has passed: the one place the
    analysis and the batch check a request."""
    counts = counts_of(hand, "a hand")
    seen = counts_of(visible, "visible tiles")
    if isinstance(melds, int):
        num_melds = melds
    else:
        num_melds, seen = with_melds(melds, seen)
    if not 0 <= num_melds <= 4:
        raise HandError(f"a hand has 0 to 4 melds, not {num_melds}")
    if players not in (3, 4):
        raise HandError(f"player count must be 3 or 4, got {players}")
    if draws < 0:
        raise HandError(f"draws must not be negative, got {draws}")
    if beam is not None and beam < 1:
        raise HandError(f"beam must be at least 1, got {beam}")
    # The native calls' own bounds, raised here as they raise them, so that a batch refuses
    # its request alone and not the block it was submitted in.
    if draws >= 1 << 63:
        raise OverflowError(f"draws must fit in a signed 64-bit integer, got {draws}")
    if beam is not None and beam >= 1 << 32:
        raise OverflowError(f"beam must be 0 to 4294967295, got {beam}")
    size = (14 if drawn else 13) - 3 * num_melds
    if sum(counts) != size:
        state = "drawn" if drawn else "resting"
        raise HandError(f"a {state} hand with {num_melds} melds has {size} tiles, not {sum(counts)}")
    if not isinstance(melds, int):
        check_copies(counts, seen)  # the meld tiles were added here, not by the caller
    check_in_play(counts, seen, players)
    return counts, num_melds, seen
