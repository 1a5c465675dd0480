"""The outlook of a resting hand and the ranked discards of a drawn hand.

    >>> from morvel_analysis import Analyst
    >>> analyst = Analyst()
    >>> best = analyst.rank_discards("123m456p789s1122z3m", draws=6)[0]
    >>> best.tile, best.outlook.shanten
    ('3m', 0)

One `Analyst` per thread answers hand after hand and keeps the native objects' caches warm;
the module functions `outlook` and `rank_discards` use one per thread for you.
"""

from __future__ import annotations

import dataclasses
import functools
import threading
from collections.abc import Callable, Sequence
from typing import NamedTuple, Union

from ._outlook import DiscardRanker, Solver, Tables
from .notation import KINDS, HandError, Tiles, check_copies, out_of_play, parse_meld, parse_tiles, tile_name
from .tables import load_payload

__all__ = ["Analyst", "Discard", "Draw", "Hand", "Melds", "Outlook", "Price", "Progress", "outlook",
           "rank_discards"]

# A hand or a set of visible tiles: the notation, parsed `Tiles`, or 34 counts.
Hand = Union[str, Tiles, Sequence[int]]
# Melds set aside: how many, or the tiles of each (which then also count as visible).
Melds = Union[int, Sequence[Union[str, Tiles]]]
# Prices one completion: the 34 concealed counts before the winning tile and the tile's kind.
Price = Callable[[bytes, int], float]
# Told (done, total) while discards are ranked: done 0 once the shared work is done, then 1 .. total.
Progress = Callable[[int, int], object]


class Draw(NamedTuple):
    """A draw that lowers the shanten: its kind and the copies neither held nor visible."""

    kind: int
    left: int

    @property
    def tile(self) -> str:
        return tile_name(self.kind)


@dataclasses.dataclass(frozen=True)
class Outlook:
    """A resting hand's shanten, improving draws and curves over 0 .. `draws` draws.

    `ready[s]` and `win[s]` are the chances of being ready and of having won within `s` draws;
    `points[s]` (with a price) is the mean worth of a win within `s` draws, 0.0 while none is
    possible. `after_draw[k]` is the shanten after drawing kind k (None where four are held);
    `visible` holds the tiles seen outside the hand, meld tiles and a ranked discard included.
    """

    counts: tuple[int, ...]
    melds: int
    shanten: int
    visible: tuple[int, ...]
    players: int
    after_draw: tuple[int | None, ...]
    ready: tuple[float, ...]
    win: tuple[float, ...]
    points: tuple[float, ...] | None = None

    @functools.cached_property
    def improving(self) -> tuple[Draw, ...]:
        """The draws that lower the shanten, in kind order, with the copies left of each."""
        # Made on first use: a ranking makes an outlook per discard, and most are never shown.
        gone = out_of_play(self.players)
        return tuple([Draw(k, 4 - held - seen if held + seen < 4 else 0)
                      for k, (v, held, seen) in enumerate(zip(self.after_draw, self.counts, self.visible))
                      if v is not None and v < self.shanten and k not in gone])

    @property
    def tiles_left(self) -> int:
        """Copies left of all improving draws together."""
        return sum(d.left for d in self.improving)


@dataclasses.dataclass(frozen=True)
class Discard:
    """One discard of a drawn hand and the outlook of the hand it leaves (the tile visible)."""

    kind: int
    outlook: Outlook

    @property
    def tile(self) -> str:
        return tile_name(self.kind)


def _outlook(counts: tuple[int, ...], melds: int, shanten: int, visible: tuple[int, ...], players: int,
             after_draw: tuple[int | None, ...], ready: tuple[float, ...], win: tuple[float, ...],
             points: tuple[float, ...] | None) -> Outlook:
    # The same object `Outlook(...)` makes, without the frozen class's setattr per field: a
    # ranking makes one per discard, and at 1-shanten that is a tenth of the whole call.
    view = object.__new__(Outlook)
    view.__dict__.update(counts=counts, melds=melds, shanten=shanten, visible=visible, players=players,
                         after_draw=after_draw, ready=ready, win=win, points=points)
    return view


def _counts(value: Hand, what: str) -> list[int]:
    if isinstance(value, str):
        return list(parse_tiles(value).counts)
    if isinstance(value, Tiles):
        return list(value.counts)
    # A list of ints, the common case, is taken as it is: the native calls check each count.
    counts = value if type(value) is list else list(map(int, value))
    if not counts:
        return [0] * KINDS
    if len(counts) != KINDS:
        raise HandError(f"{what} must have {KINDS} counts, got {len(counts)}")
    return counts


class Analyst:
    """Answers outlook questions with one set of native objects, built once from the tables.

    Not for two threads at once (the native objects refuse a second concurrent call with
    `RuntimeError`); give each thread its own, or use the module functions.
    """

    def __init__(self, payload: bytes | None = None) -> None:
        # One parse of the tables, shared by all three: a new Analyst's first calls read one copy.
        tables = Tables(load_payload() if payload is None else payload)
        self.kernel = tables
        self.solver = Solver(tables)
        self.ranker = DiscardRanker(tables)

    def _request(self, hand: Hand, melds: Melds, visible: Hand, players: int, drawn: bool,
                 draws: int, beam: int | None) -> tuple[list[int], int, list[int]]:
        counts = _counts(hand, "a hand")
        seen = _counts(visible, "visible tiles")
        if isinstance(melds, int):
            num_melds = melds
        else:
            num_melds = len(melds)
            for meld in melds:
                tiles = parse_meld(meld) if isinstance(meld, str) else meld
                seen = [a + b for a, b in zip(seen, tiles.counts)]
        if not 0 <= num_melds <= 4:
            raise HandError(f"a hand has 0 to 4 melds, not {num_melds}")
        if players not in (3, 4):
            raise HandError(f"player count must be 3 or 4, got {players}")
        if draws < 0:
            raise HandError(f"draws must not be negative, got {draws}")
        if beam is not None and beam < 1:
            raise HandError(f"beam must be at least 1, got {beam}")
        size = (14 if drawn else 13) - 3 * num_melds
        if sum(counts) != size:
            state = "drawn" if drawn else "resting"
            raise HandError(f"a {state} hand with {num_melds} melds has {size} tiles, not {sum(counts)}")
        if not isinstance(melds, int):
            check_copies(counts, seen)  # the meld tiles were added here, not by the caller
        # The native solver ignores kinds out of play; a hand that holds them is a typo.
        for kind in out_of_play(players):
            if counts[kind] or seen[kind]:
                raise HandError(f"{tile_name(kind)} is out of play with {players} players")
        return counts, num_melds, seen

    def _points(self, counts: list[int], melds: int, draws: int, seen: list[int], players: int,
                beam: int | None, price: Price) -> tuple[float, ...]:
        entries = self.solver.pricing_entries(counts, melds, draws, player_count=players, beam=beam)
        worths = [float(price(hand, kind)) for hand, kind in entries]
        return tuple(self.solver.points_curve(counts, melds, draws, seen, worths,
                                              player_count=players, beam=beam))

    def shanten(self, hand: Hand, melds: int = 0) -> int:
        """The shanten of 13 or 14 tiles less three per meld: 0 is ready, -1 complete."""
        return self.kernel.shanten_counts(_counts(hand, "a hand"), melds)

    def outlook(self, hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (),
                players: int = 4, beam: int | None = None, price: Price | None = None) -> Outlook:
        """The outlook of a resting hand (13 tiles less three per meld).

        Parameters: `hand` in the notation, as `Tiles` or as 34 counts; `melds`, a count or the
        tiles of each meld (which count as visible); `draws` to look ahead; `visible`, tiles seen
        outside the hand; `players`, 3 or 4 (with 3, 2m to 8m are out of play); `beam`, at most
        that many discards kept per improving draw; `price`, called with every completion the
        outlook can win with, which adds the points curve.

        Returns an `Outlook`. Raises `HandError` (a `ValueError`) for a hand the notation or
        the rules do not allow, `ValueError` for a request the solver refuses.

            >>> Analyst().outlook("123m456p789s1122z", draws=2).win[2] > 0
            True
        """
        counts, num_melds, seen = self._request(hand, melds, visible, players, False, draws, beam)
        try:
            shanten = self.kernel.shanten_counts(counts, num_melds)
            ready, win = self.solver.solve(counts, num_melds, draws, seen, player_count=players, beam=beam)
        except ValueError:
            check_copies(counts, seen)
            raise
        points = None if price is None else self._points(counts, num_melds, draws, seen, players, beam, price)
        after_draw = tuple(self.kernel.probe_shantens(counts, num_melds, 1))
        return _outlook(tuple(counts), num_melds, shanten, tuple(seen), players, after_draw, tuple(ready),
                        tuple(win), points)

    def rank_discards(self, hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (),
                      players: int = 4, beam: int | None = None, price: Price | None = None,
                      progress: Progress | None = None) -> list[Discard]:
        """Every discard of a drawn hand (14 tiles less three per meld) that keeps its shanten.

        Best first: the highest chance of having won within `draws`, then of being ready, then
        the lower kind. Each discard's outlook counts the discarded tile as visible. Parameters,
        raises: as `outlook`. A complete hand has no discard that keeps its shanten, so the list
        is empty. `progress`, if given, is called as `progress(done, total)` on this thread while
        the discards are ranked (done 0, then after each discard); an exception it raises
        abandons the call and propagates.

            >>> [d.tile for d in Analyst().rank_discards("123m456p789s1122z3m", draws=4)][:1]
            ['3m']
        """
        counts, num_melds, seen = self._request(hand, melds, visible, players, True, draws, beam)
        try:
            shanten = self.kernel.shanten_counts(counts, num_melds)
            ranked = self.ranker.rank(counts, num_melds, draws, seen, player_count=players, beam=beam,
                                      progress=progress)
        except ValueError:
            check_copies(counts, seen)
            raise
        probe = self.kernel.probe_shantens
        rows = []
        for kind, ready, win in ranked:
            rest, after = list(counts), list(seen)
            rest[kind] -= 1
            after[kind] += 1
            points = None if price is None else self._points(rest, num_melds, draws, after, players, beam, price)
            view = _outlook(tuple(rest), num_melds, shanten, tuple(after), players,
                            tuple(probe(rest, num_melds, 1)), tuple(ready), tuple(win), points)
            rows.append((-win[-1], -ready[-1], kind, view))
        rows.sort(key=lambda row: row[:3])
        return [Discard(kind, view) for _, _, kind, view in rows]


_local = threading.local()


def _analyst() -> Analyst:
    analyst = getattr(_local, "analyst", None)
    if analyst is None:
        analyst = _local.analyst = Analyst()
    return analyst


def outlook(hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (), players: int = 4,
            beam: int | None = None, price: Price | None = None) -> Outlook:
    """`Analyst.outlook` on this thread's own `Analyst`."""
    return _analyst().outlook(hand, melds=melds, draws=draws, visible=visible, players=players,
                              beam=beam, price=price)


def rank_discards(hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (),
                  players: int = 4, beam: int | None = None, price: Price | None = None,
                  progress: Progress | None = None) -> list[Discard]:
    """`Analyst.rank_discards` on this thread's own `Analyst`."""
    return _analyst().rank_discards(hand, melds=melds, draws=draws, visible=visible, players=players,
                                    beam=beam, price=price, progress=progress)
