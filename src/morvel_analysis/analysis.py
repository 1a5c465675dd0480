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

import os
import threading
from collections.abc import Callable, Sequence
from typing import Union

from ._outlook import Cancel, Cancelled, DiscardRanker, Pricing, ScoringError, Solver, Tables
from .notation import HandError, check_copies
from .requests import Hand, Melds, changes_of, checked, counts_of, meld_texts, red_of, with_melds
from .results import Discard, Draw, Outlook, outlook_from, ranked_discard
from .scoring import Scoring, native_pricing
from .tables import load_payload

__all__ = ["Analyst", "Cancel", "Cancelled", "Discard", "Draw", "Hand", "Melds", "Outlook", "Price", "Progress", "outlook",
           "rank_discards"]

# Prices one completion: the 34 concealed counts before the winning tile and the tile's kind.
Price = Callable[[bytes, int], float]
# Told (done, total) as a call works: after each depth of its graph, then each discard or draw step.
Progress = Callable[[int, int], object]


# How a native call prices: a scoring read natively with the red fives of the hand and of the
# visible tiles, or a caller's price, or neither. A plain tuple: it is made for every call.
_Priced = tuple[Union[Pricing, None], Union[tuple[int, int, int], None], Union[tuple[int, int, int], None],
                Union[Price, None]]


# Each thread of a far ranking holds its own discards' lists, about 90 MB at six shanten.
MOST_THREADS = 8
_threads: int | None = None


def default_threads() -> int:
    """A far ranking's threads unless asked: one a core this process may run on (its CPU
    affinity where the platform has one), as first asked, and at most MOST_THREADS."""
    global _threads
    if _threads is None:
        try:
            cores = len(os.sched_getaffinity(0))
        except (AttributeError, OSError):
            cores = os.cpu_count() or 1
        _threads = max(1, min(MOST_THREADS, cores))
    return _threads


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
        self._discards = self.ranker.discards

    def _priced(self, hand: Hand, visible: Hand, melds: Melds, players: int, price: Price | None,
                scoring: Scoring | None) -> _Priced:
        """The native calls' pricing: a scoring read natively, with the red fives of the hand
        and of the visible tiles, or a caller's price, or neither."""
        if scoring is not None:
            if price is not None:
                raise HandError("give a price or a scoring, not both")
            texts: Sequence[str] = () if melds == 0 else meld_texts(melds)
            return native_pricing(scoring, texts, players), red_of(hand), red_of(visible), None
        if price is not None and not callable(price):
            raise TypeError(f"price must be a callable, not {type(price).__name__}")
        return None, None, None, price


    def check_scoring(self, hand: Hand, scoring: Scoring, *, melds: Melds = 0, visible: Hand = (),
                      players: int = 4) -> None:
        """Raises `HandError` (or `TypeError` for a field of another type) where `scoring` cannot
        price `hand` (13 or 14 tiles less three per meld) with these melds and visible tiles, as
        `outlook` and `rank_discards` would before any work; returns None otherwise."""
        counts = counts_of(hand, "a hand")
        seen = counts_of(visible, "visible tiles")
        if not isinstance(melds, int):
            _, seen = with_melds(melds, seen)
        pricing, red, seen_red, _ = self._priced(hand, visible, melds, players, None, scoring)
        assert pricing is not None
        try:
            pricing.check(counts, seen, red, seen_red)
        except ScoringError as e:
            raise HandError(str(e)) from None

    def shanten(self, hand: Hand, melds: int = 0) -> int:
        """The shanten of 13 or 14 tiles less three per meld: 0 is ready, -1 complete."""
        return self._shanten(counts_of(hand, "a hand"), melds)

    def outlook(self, hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (),
                players: int = 4, beam: int | None = None, price: Price | None = None,
                progress: Progress | None = None, scoring: Scoring | None = None,
                cancel: Cancel | None = None, tegawari: bool = False, shanten_down: bool = False,
                extra: int = 1) -> Outlook:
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
        The interpreter lock is released while the curves are worked out, and Ctrl-C stops it;
        so does `cancel.cancel()` from another thread, for a `Cancel` given as `cancel`, and the
        call then raises `Cancelled`.

        Hand changes: by default a draw that does not lower the shanten is thrown back, and an
        improving one kept with a discard that keeps the gain. With `tegawari` a draw that keeps
        the shanten may be kept too (widening the hand, mending its wait), with any discard that
        keeps it; with `shanten_down` any tile of a drawn hand may go, raising the shanten.
        Either holds while the tiles the hand holds beyond the start and its shanten together
        stay below the start's shanten plus `extra` (0 to 3, default 1), and until a closed
        hand declares riichi by keeping a ready hand. They cost time: a 3-shanten hand's
        ranking takes tenths of a second with them, against milliseconds.

        Returns an `Outlook`. Raises `HandError` (a `ValueError`) for a hand the notation or
        the rules do not allow, `ValueError` for a request the solver refuses.

            >>> Analyst().outlook("123m456p789s1122z", draws=2).win[2] > 0
            True
        """
        counts, num_melds, seen = checked(hand, melds, visible, players, False, draws, beam)
        tegawari, shanten_down, extra, closed = changes_of(tegawari, shanten_down, extra, melds)
        pricing, red, seen_red, price = self._priced(hand, visible, melds, players, price, scoring)
        try:
            answer = self._outlook_call(counts, num_melds, draws, seen, player_count=players, beam=beam,
                                        progress=progress, pricing=pricing, red=red, seen_red=seen_red, price=price,
                                        cancel=cancel, tegawari=tegawari, shanten_down=shanten_down, extra=extra,
                                        closed=closed)
        except ScoringError as e:
            raise HandError(str(e)) from None
        except ValueError:
            check_copies(counts, seen)
            raise
        shanten, after_draw, ready, win = answer[:4]
        return outlook_from(tuple(counts), num_melds, shanten, tuple(seen), players, tuple(after_draw), tuple(ready),
                        tuple(win), answer[4:])

    def rank_discards(self, hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (),
                      players: int = 4, beam: int | None = None, price: Price | None = None,
                      progress: Progress | None = None, scoring: Scoring | None = None,
                      order: str = "win", cancel: Cancel | None = None, tegawari: bool = False,
                      shanten_down: bool = False, extra: int = 1, threads: int | None = None) -> list[Discard]:
        """Every discard of a drawn hand (14 tiles less three per meld) that keeps its shanten.

        Best first: the highest chance of having won within `draws`, then of being ready, then
        the lower kind. Each discard's outlook counts the discarded tile as visible, and is the
        outlook of the hand it leaves. Parameters, raises: as `outlook`. A complete hand has no
        discard that keeps its shanten, so the list is empty. `progress`, if given, is called as
        `progress(done, total)` on this thread after each depth of the discards' shared graph
        and after each discard (`total` counts both); an exception it raises abandons the call
        and propagates. `cancel` stops it as in `outlook`. `scoring`
        and `price` price as in `outlook`; `order="points"` (with one of them) ranks by the
        points to expect within `draws` (`expected_points[-1]`), then as above. `tegawari`,
        `shanten_down` and `extra` add hand changes as in `outlook`, each discard's outlook that
        of the hand it leaves; `progress` is then told after each discard alone. Up to
        `threads` threads (by default one a core this process may run on, at most eight) share
        a far hand's
        work without hand changes: each depth of its graph of 16384 hands or more and,
        unpriced, its discards' curves. The answer is the same whatever their number; a smaller
        graph (most hands three tiles or fewer from ready) keeps to this thread.

            >>> [d.tile for d in Analyst().rank_discards("123m456p789s1122z3m", draws=4)][:1]
            ['3m']
        """
        # A plain request's answer is made natively, checks and objects too; anything else, an
        # error included, takes the path below.
        if threads is None:
            threads = _threads or default_threads()
        if (price is None and scoring is None and progress is None and cancel is None and melds.__class__ is int
                and melds == 0 and order == "win" and tegawari is False and shanten_down is False
                and extra.__class__ is int and extra == 1):
            plain = self._discards(hand, draws, visible, players, beam, threads)
            if plain is not None:
                return plain
        counts, num_melds, seen = checked(hand, melds, visible, players, True, draws, beam)
        tegawari, shanten_down, extra, closed = changes_of(tegawari, shanten_down, extra, melds)
        if order not in ("win", "points"):
            raise HandError(f"order must be 'win' or 'points', got {order!r}")
        pricing, red, seen_red, price = self._priced(hand, visible, melds, players, price, scoring)
        if order == "points" and pricing is None and price is None:
            raise HandError("order='points' needs a price or a scoring")
        try:
            shanten = self._shanten(counts, num_melds)
            if pricing is None and price is None:
                rows = self._rank_call(counts, num_melds, draws, seen, players, beam, progress=progress,
                                       after_draw=True, order="win", packed=True, cancel=cancel, tegawari=tegawari,
                                       shanten_down=shanten_down, extra=extra, closed=closed, threads=threads)
            else:
                rows = self._rank_call(counts, num_melds, draws, seen, players, beam, progress=progress,
                                       after_draw=True, order="points" if order == "points" else "win",
                                       packed=True, pricing=pricing, red=red, seen_red=seen_red, price=price,
                                       cancel=cancel, tegawari=tegawari, shanten_down=shanten_down,
                                       extra=extra, closed=closed, threads=threads)
        except ScoringError as e:
            raise HandError(str(e)) from None
        except ValueError:
            check_copies(counts, seen)
            raise
        return [ranked_discard(counts, seen, row, num_melds, shanten, players) for row in rows]


_local = threading.local()


_tables_made = threading.Lock()
_tables: Tables | None = None


def shared_tables() -> Tables:
    """The process's one parse of the shipped tables, made on first use."""
    global _tables
    with _tables_made:
        if _tables is None:
            _tables = Tables(load_payload())
        return _tables


def shared_analyst() -> Analyst:
    """This thread's own `Analyst`, on the process's one set of tables."""
    analyst = getattr(_local, "analyst", None)
    if analyst is None:
        analyst = _local.analyst = Analyst(shared_tables())
    return analyst


def outlook(hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (), players: int = 4,
            beam: int | None = None, price: Price | None = None, progress: Progress | None = None,
            scoring: Scoring | None = None, cancel: Cancel | None = None, tegawari: bool = False,
            shanten_down: bool = False, extra: int = 1) -> Outlook:
    """`Analyst.outlook` on this thread's own `Analyst`."""
    return shared_analyst().outlook(hand, melds=melds, draws=draws, visible=visible, players=players,
                                    beam=beam, price=price, progress=progress, scoring=scoring, cancel=cancel,
                                    tegawari=tegawari, shanten_down=shanten_down, extra=extra)


def rank_discards(hand: Hand, *, melds: Melds = 0, draws: int = 12, visible: Hand = (),
                  players: int = 4, beam: int | None = None, price: Price | None = None,
                  progress: Progress | None = None, scoring: Scoring | None = None,
                  order: str = "win", cancel: Cancel | None = None, tegawari: bool = False,
                  shanten_down: bool = False, extra: int = 1, threads: int | None = None) -> list[Discard]:
    """`Analyst.rank_discards` on this thread's own `Analyst`."""
    return shared_analyst().rank_discards(hand, melds=melds, draws=draws, visible=visible, players=players,
                                          beam=beam, price=price, progress=progress, scoring=scoring, order=order,
                                          cancel=cancel, tegawari=tegawari, shanten_down=shanten_down, extra=extra,
                                          threads=threads)
