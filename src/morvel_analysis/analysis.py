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
import itertools
import operator
import threading
from collections.abc import Callable, Sequence
from typing import Any, NamedTuple, Union

from ._outlook import DiscardRanker, Pricing, ScoringError, Solver, Tables
from .notation import (CLOSED, KINDS, HandError, Tiles, _is_meld, _text_counts, check_copies, format_hand,
                       format_tiles, out_of_play, parse_meld, parse_tiles, tile_name)
from .scoring import Scoring, _pricing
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

    def __repr__(self) -> str:
        return f"Draw({self.tile!r}, left={self.left})"


def _chance(value: float) -> str:
    """A chance as a reader takes it in: three significant digits."""
    return repr(float(f"{value:.3g}"))


# The tuple a `Draw(kind, left)` is, without its Python-level __new__: an outlook makes several.
_draw = tuple.__new__


@dataclasses.dataclass(frozen=True)
class Outlook:
    """A resting hand's shanten, improving draws and curves over 0 .. `draws` draws.

    `ready[s]` and `win[s]` are the chances of being ready and of having won within `s` draws,
    each of the play that maximises it. With a price or a scoring, every discard is chosen
    instead to maximise the points to expect: `expected_points[s]` are those points within `s`
    draws, `points_win[s]` that play's chance of winning and `points[s]` the mean points of its
    win (0.0 while none is possible). With a scoring a completion without a yaku is no win, for
    every curve. `after_draw[k]` is the shanten after drawing kind k (None where four are
    held); `visible` holds the tiles seen outside the hand, meld tiles and a ranked discard
    included.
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
    expected_points: tuple[float, ...] | None = None
    points_win: tuple[float, ...] | None = None

    @functools.cached_property
    def improving(self) -> tuple[Draw, ...]:
        """The draws that lower the shanten, in kind order, with the copies left of each."""
        # Made on first use: a ranking makes an outlook per discard, and most are never shown.
        shanten, held, seen, gone = self.shanten, self.counts, self.visible, out_of_play(self.players)
        return tuple([_draw(Draw, (k, 4 - held[k] - seen[k] if held[k] + seen[k] < 4 else 0))
                      for k, v in enumerate(self.after_draw)
                      if v is not None and v < shanten and k not in gone])

    @property
    def tiles_left(self) -> int:
        """Copies left of all improving draws together."""
        return sum(d.left for d in self.improving)

    def __repr__(self) -> str:
        # The hand and what a reader looks for, not 34-entry tuples; the fields hold the rest.
        parts = [repr(format_hand(self.counts))]
        if self.melds:
            parts.append(f"melds={self.melds}")
        if any(self.visible):
            parts.append(f"visible={format_hand(self.visible)!r}")
        if self.players != 4:
            parts.append(f"players={self.players}")
        parts += [f"shanten={self.shanten}", f"draws={len(self.win) - 1}", f"ready={_chance(self.ready[-1])}",
                  f"win={_chance(self.win[-1])}"]
        if self.points is not None:
            parts.append(f"points={self.points[-1]:.6g}")
        return f"Outlook({', '.join(parts)})"

    def __getstate__(self) -> dict[str, Any]:
        # Every field as it reads, in order, then `improving` if made: the state of an outlook
        # whose fields were all given, whichever way this one was made.
        state = {name: getattr(self, name) for name in _FIELDS}
        if "improving" in self.__dict__:
            state["improving"] = self.__dict__["improving"]
        return state


_FIELDS = tuple(field.name for field in dataclasses.fields(Outlook))

# What a ranking gives for one discard, from which its outlook's fields are made when first
# read: the drawn hand's counts and visible tiles, the discarded kind, and the ranker's packed
# row (the shanten after each draw plus one, 255 for none; the curves as native doubles, the
# points curves after them where priced).
_Parts = tuple[Union[bytes, list[int]], Union[bytes, list[int]], int, tuple[bytes, ...]]


class _Deferred:
    """A field of a ranked discard's outlook, made from its parts on first read. The value is
    then kept in the instance, where later reads find it before this."""

    def __init__(self, name: str, make: Callable[[_Parts], Any]) -> None:
        self.name, self.make = name, make

    def __get__(self, view: Outlook | None, owner: type | None = None) -> Any:
        if view is None:
            return self
        parts: _Parts | None = view.__dict__.get("_parts")
        if parts is None:
            raise AttributeError(self.name)
        value = view.__dict__[self.name] = self.make(parts)
        return value


def _held_after_cut(parts: _Parts) -> tuple[int, ...]:
    held = list(parts[0])
    held[parts[2]] -= 1
    return tuple(held)


def _seen_with_cut(parts: _Parts) -> tuple[int, ...]:
    seen = list(parts[1])
    seen[parts[2]] += 1
    return tuple(seen)


_SHANTEN_PLUS_ONE = (*range(-1, 254), None)


def _unpacked_probe(parts: _Parts) -> tuple[int | None, ...]:
    return tuple(map(_SHANTEN_PLUS_ONE.__getitem__, parts[3][3]))


def _doubles(packed: bytes) -> tuple[float, ...]:
    return tuple(memoryview(packed).cast("d"))


def _row_curve(at: int) -> Callable[[_Parts], tuple[float, ...] | None]:
    # A row is (kind, ready, win, after_draw) and, priced, (expected, points_win, mean) after.
    return lambda parts: _doubles(parts[3][at]) if len(parts[3]) > at else None


for _deferred in (_Deferred("counts", _held_after_cut), _Deferred("visible", _seen_with_cut),
                  _Deferred("after_draw", _unpacked_probe), _Deferred("ready", _row_curve(1)),
                  _Deferred("win", _row_curve(2)), _Deferred("expected_points", _row_curve(4)),
                  _Deferred("points_win", _row_curve(5)), _Deferred("points", _row_curve(6))):
    setattr(Outlook, _deferred.name, _deferred)
del _deferred


@dataclasses.dataclass(frozen=True)
class Discard:
    """One discard of a drawn hand and the outlook of the hand it leaves (the tile visible)."""

    kind: int
    outlook: Outlook

    @property
    def tile(self) -> str:
        return tile_name(self.kind)

    def __repr__(self) -> str:
        view = self.outlook
        return f"Discard({self.tile!r}, win={_chance(view.win[-1])}, ready={_chance(view.ready[-1])})"


_new = object.__new__


def _outlook(counts: tuple[int, ...], melds: int, shanten: int, visible: tuple[int, ...], players: int,
             after_draw: tuple[int | None, ...], ready: tuple[float, ...], win: tuple[float, ...],
             points: Sequence[Sequence[float]] = ()) -> Outlook:
    """The same object `Outlook(...)` makes, without the frozen class's setattr per field;
    `points`, where priced, the native (expected, points_win, mean) curves."""
    view = _new(Outlook)
    expected, chance, mean = (tuple(curve) for curve in points) if points else (None, None, None)
    view.__dict__.update(counts=counts, melds=melds, shanten=shanten, visible=visible, players=players,
                         after_draw=after_draw, ready=ready, win=win, points=mean, expected_points=expected,
                         points_win=chance)
    return view


def _ranked(counts: bytes | list[int], seen: bytes | list[int], row: tuple[Any, ...], melds: int, shanten: int,
            players: int) -> Discard:
    # A ranking makes one per discard and most are never read: their tuples wait for a reader.
    kind = row[0]
    view = _new(Outlook)
    fields = view.__dict__
    fields["melds"], fields["shanten"], fields["players"] = melds, shanten, players
    fields["_parts"] = (counts, seen, kind, row)
    discard = _new(Discard)
    fields = discard.__dict__
    fields["kind"], fields["outlook"] = kind, view
    return discard


_NO_COUNTS = bytes(KINDS)
# Whose length is what they hold, so that it is checked before they are read.
_EXACT = frozenset([list, tuple, bytes, bytearray])


def _counts(value: Hand, what: str) -> bytes | list[int]:
    """34 counts as bytes, the native calls' cheapest argument, or where one passes a byte as a
    list, which the native call refuses with its own message after the request's checks."""
    if isinstance(value, str):
        return _text_counts(value)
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


def _red_of(value: Hand) -> tuple[int, int, int]:
    """The red fives written in a hand or tile text (`0` or `r`), or held by `Tiles`; counts
    carry none."""
    if isinstance(value, str):
        # Only a red five is written 0 or r; the request's own checks have read the text.
        return parse_tiles(value).red if "0" in value or "r" in value or type(value) is not str else (0, 0, 0)
    return value.red if isinstance(value, Tiles) else (0, 0, 0)


def _meld_texts(melds: Melds) -> list[str]:
    """Each meld in the notation, as the scoring reads them."""
    if isinstance(melds, int):
        if melds:
            raise HandError("scoring needs each meld's tiles (say melds=['234m']), not their count")
        return []
    return [m if isinstance(m, str) else format_tiles(m) for m in melds]


def _with_melds(melds: Sequence[str | Tiles], seen: bytes | list[int]) -> tuple[int, bytes | list[int]]:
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
            if not _is_meld(meld.counts):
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


# How a native call prices: a scoring read natively with the red fives of the hand and of the
# visible tiles, or a caller's price, or neither. A plain tuple: it is made for every call.
_Priced = tuple[Union[Pricing, None], Union[tuple[int, int, int], None], Union[tuple[int, int, int], None],
                Union[Price, None]]


# The kinds out of play for each player count the API takes.
_GONE = {players: out_of_play(players) for players in (3, 4)}


class Analyst:
    """Answers outlook questions with one set of native objects, built once from the tables.

    Not for two threads at once (the native objects refuse a second concurrent call with
    `RuntimeError`); give each thread its own, or use the module functions.
    """

    def __init__(self, payload: bytes | Tables | None = None) -> None:
        # One parse of the tables, shared by all three: a new Analyst's first calls read one copy.
        # Given `Tables`, it shares those: they are immutable, and any number of threads read them.
        tables = payload if isinstance(payload, Tables) else Tables(load_payload() if payload is None else payload)
        self.kernel = tables
        self.solver = Solver(tables)
        self.ranker = DiscardRanker(tables)
        # Looked up once for every call.
        self._shanten = tables.shanten_counts
        self._outlook_call = self.solver.outlook
        self._rank_call = self.ranker.rank

    def _priced(self, hand: Hand, visible: Hand, melds: Melds, players: int, price: Price | None,
                scoring: Scoring | None) -> _Priced:
        """The native calls' pricing: a scoring read natively, with the red fives of the hand
        and of the visible tiles, or a caller's price, or neither."""
        if scoring is not None:
            if price is not None:
                raise HandError("give a price or a scoring, not both")
            texts: Sequence[str] = () if melds == 0 else _meld_texts(melds)
            return _pricing(scoring, texts, players), _red_of(hand), _red_of(visible), None
        if price is not None and not callable(price):
            raise TypeError(f"price must be a callable, not {type(price).__name__}")
        return None, None, None, price

    def _request(self, hand: Hand, melds: Melds, visible: Hand, players: int, drawn: bool,
                 draws: int, beam: int | None) -> tuple[bytes | list[int], int, bytes | list[int]]:
        counts = _counts(hand, "a hand")
        seen = _counts(visible, "visible tiles")
        if isinstance(melds, int):
            num_melds = melds
        else:
            num_melds, seen = _with_melds(melds, seen)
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
        # The native solver ignores kinds out of play; a hand that holds them is a typo.
        for kind in _GONE[players]:
            if counts[kind] or seen[kind]:
                raise HandError(f"{tile_name(kind)} is out of play with {players} players")
        return counts, num_melds, seen

    def check_scoring(self, hand: Hand, scoring: Scoring, *, melds: Melds = 0, visible: Hand = (),
                      players: int = 4) -> None:
        """Raises `HandError` (or `TypeError` for a field of another type) where `scoring` cannot
        price `hand` (13 or 14 tiles less three per meld) with these melds and visible tiles, as
        `outlook` and `rank_discards` would before any work; returns None otherwise."""
        counts = _counts(hand, "a hand")
        seen = _counts(visible, "visible tiles")
        if not isinstance(melds, int):
            _, seen = _with_melds(melds, seen)
        pricing, red, seen_red, _ = self._priced(hand, visible, melds, players, None, scoring)
        assert pricing is not None
        try:
            pricing.check(counts, seen, red, seen_red)
        except ScoringError as e:
            raise HandError(str(e)) from None

    def shanten(self, hand: Hand, melds: int = 0) -> int:
        """The shanten of 13 or 14 tiles less three per meld: 0 is ready, -1 complete."""
        return self._shanten(_counts(hand, "a hand"), melds)

    def outlook(self, hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (),
                players: int = 4, beam: int | None = None, price: Price | None = None,
                progress: Progress | None = None, scoring: Scoring | None = None) -> Outlook:
        """The outlook of a resting hand (13 tiles less three per meld).

        Parameters: `hand` in the notation, as `Tiles` or as 34 counts; `melds`, a count or the
        tiles of each meld (which count as visible; a closed kan is written `closed:1111s`);
        `draws` to look ahead; `visible`, tiles seen outside the hand; `players`, 3 or 4 (with
        3, 2m to 8m are out of play); `beam`, at most that many discards kept per improving
        draw; `price`, called as `price(ready_counts, kind)` with every completion the outlook
        can win with, which adds the points curves; `scoring`, a `Scoring` whose round and
        rules price each completion natively instead (as a self-drawn win; the melds must then
        be given as tiles, and a completion without a yaku is no win); `progress`, called as
        `progress(done, total)` on this thread after each depth of the hand's graph and after
        each draw step of its curves (an exception it raises abandons the call and propagates).
        The interpreter lock is released while the curves are worked out, and Ctrl-C stops it.

        Returns an `Outlook`. Raises `HandError` (a `ValueError`) for a hand the notation or
        the rules do not allow, `ValueError` for a request the solver refuses.

            >>> Analyst().outlook("123m456p789s1122z", draws=2).win[2] > 0
            True
        """
        counts, num_melds, seen = self._request(hand, melds, visible, players, False, draws, beam)
        pricing, red, seen_red, price = self._priced(hand, visible, melds, players, price, scoring)
        try:
            answer = self._outlook_call(counts, num_melds, draws, seen, player_count=players, beam=beam,
                                        progress=progress, pricing=pricing, red=red, seen_red=seen_red, price=price)
        except ScoringError as e:
            raise HandError(str(e)) from None
        except ValueError:
            check_copies(counts, seen)
            raise
        shanten, after_draw, ready, win = answer[:4]
        return _outlook(tuple(counts), num_melds, shanten, tuple(seen), players, tuple(after_draw), tuple(ready),
                        tuple(win), answer[4:])

    def rank_discards(self, hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (),
                      players: int = 4, beam: int | None = None, price: Price | None = None,
                      progress: Progress | None = None, scoring: Scoring | None = None,
                      order: str = "win") -> list[Discard]:
        """Every discard of a drawn hand (14 tiles less three per meld) that keeps its shanten.

        Best first: the highest chance of having won within `draws`, then of being ready, then
        the lower kind. Each discard's outlook counts the discarded tile as visible, and is the
        outlook of the hand it leaves. Parameters, raises: as `outlook`. A complete hand has no
        discard that keeps its shanten, so the list is empty. `progress`, if given, is called as
        `progress(done, total)` on this thread after each depth of the discards' shared graph
        and after each discard (`total` counts both); an exception it raises abandons the call and propagates. `scoring`
        and `price` price as in `outlook`; `order="points"` (with one of them) ranks by the
        points to expect within `draws` (`expected_points[-1]`), then as above.

            >>> [d.tile for d in Analyst().rank_discards("123m456p789s1122z3m", draws=4)][:1]
            ['3m']
        """
        counts, num_melds, seen = self._request(hand, melds, visible, players, True, draws, beam)
        if order not in ("win", "points"):
            raise HandError(f"order must be 'win' or 'points', got {order!r}")
        pricing, red, seen_red, price = self._priced(hand, visible, melds, players, price, scoring)
        if order == "points" and pricing is None and price is None:
            raise HandError("order='points' needs a price or a scoring")
        try:
            shanten = self._shanten(counts, num_melds)
            if pricing is None and price is None:
                rows = self._rank_call(counts, num_melds, draws, seen, players, beam, progress=progress,
                                       after_draw=True, order="win", packed=True)
            else:
                rows = self._rank_call(counts, num_melds, draws, seen, players, beam, progress=progress,
                                       after_draw=True, order="points" if order == "points" else "win",
                                       packed=True, pricing=pricing, red=red, seen_red=seen_red, price=price)
        except ScoringError as e:
            raise HandError(str(e)) from None
        except ValueError:
            check_copies(counts, seen)
            raise
        return [_ranked(counts, seen, row, num_melds, shanten, players) for row in rows]


_local = threading.local()


_tables_made = threading.Lock()
_tables: Tables | None = None


def _shared_tables() -> Tables:
    """The process's one parse of the shipped tables, made on first use."""
    global _tables
    with _tables_made:
        if _tables is None:
            _tables = Tables(load_payload())
        return _tables


def _analyst() -> Analyst:
    """This thread's own `Analyst`, on the process's one set of tables."""
    analyst = getattr(_local, "analyst", None)
    if analyst is None:
        analyst = _local.analyst = Analyst(_shared_tables())
    return analyst


def outlook(hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (), players: int = 4,
            beam: int | None = None, price: Price | None = None, progress: Progress | None = None,
            scoring: Scoring | None = None) -> Outlook:
    """`Analyst.outlook` on this thread's own `Analyst`."""
    return _analyst().outlook(hand, melds=melds, draws=draws, visible=visible, players=players,
                              beam=beam, price=price, progress=progress, scoring=scoring)


def rank_discards(hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (),
                  players: int = 4, beam: int | None = None, price: Price | None = None,
                  progress: Progress | None = None, scoring: Scoring | None = None,
                  order: str = "win") -> list[Discard]:
    """`Analyst.rank_discards` on this thread's own `Analyst`."""
    return _analyst().rank_discards(hand, melds=melds, draws=draws, visible=visible, players=players,
                                    beam=beam, price=price, progress=progress, scoring=scoring, order=order)
