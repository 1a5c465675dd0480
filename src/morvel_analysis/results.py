"""What the analysis gives: `Outlook`, `Discard` and `Draw`, and the native rows they are made
from, a ranked discard's fields made when first read."""

from __future__ import annotations

import dataclasses
import functools
from collections.abc import Callable, Sequence
from typing import Any, NamedTuple, Union

from ._outlook import PACKED_PROBE_VALUES, discard_classes
from .notation import format_hand, out_of_play, tile_name

__all__ = ["Discard", "Draw", "Outlook", "outlook_from", "ranked_discard"]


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
# row (the shanten after each draw packed in a byte, as PACKED_PROBE_VALUES reads it; the curves as native doubles, the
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


def _unpacked_probe(parts: _Parts) -> tuple[int | None, ...]:
    return tuple(map(PACKED_PROBE_VALUES.__getitem__, parts[3][3]))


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
# A plain ranking's discards are made natively, as `ranked_discard` makes them.
discard_classes(Discard, Outlook)


def outlook_from(counts: tuple[int, ...], melds: int, shanten: int, visible: tuple[int, ...], players: int,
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


def ranked_discard(counts: bytes | list[int], seen: bytes | list[int], row: tuple[Any, ...], melds: int, shanten: int,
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
