from collections.abc import Callable, Sequence
from typing import Any, Literal, SupportsFloat, SupportsIndex, TypeAlias, overload

# Instances carry a C++ object in their layout, so no class can derive from two of these.
from typing_extensions import Self, disjoint_base

# 34 counts: bytes (the cheapest), bytearray, list, tuple or any other sequence of integers.
_Counts: TypeAlias = Sequence[SupportsIndex]
# Red fives of m, p and s.
_Reds: TypeAlias = tuple[SupportsIndex, SupportsIndex, SupportsIndex]
_Price: TypeAlias = Callable[[bytes, int], SupportsFloat]
_Order: TypeAlias = Literal["win", "points"]
# (shanten, after_draw, ready, win, expected points, their play's win chance, mean points)
_PricedOutlook: TypeAlias = tuple[int, list[int | None], list[float], list[float], list[float], list[float],
                                  list[float]]

# What each byte of a packed probe (`packed=True`) stands for: the shanten, or None.
PACKED_PROBE_VALUES: tuple[int | None, ...]
# The most `extra` hand changes take.
MOST_EXTRA: int

class InternalFault(BaseException):
    """A broken internal invariant of the extension; never raised for bad input."""

class ScoringError(ValueError):
    """A hand or situation the scorer refuses."""

class Cancelled(Exception):
    """A ranking or outlook that its Cancel token stopped."""

@disjoint_base
class Cancel:
    """A token that stops the rankings and outlooks given it (`cancel=`) from another thread."""

    def __new__(cls) -> Self: ...
    def cancel(self) -> None:
        """Stops every call given this token within a few milliseconds; each raises Cancelled."""
    def cancelled(self) -> bool:
        """Whether `cancel` has been called."""

@disjoint_base
class Tables:
    """The shanten tables, parsed once and shared by every `Solver` and `DiscardRanker` built from them."""

    def __new__(cls, payload: bytes) -> Self: ...
    def shanten_counts(self, counts: _Counts, num_melds: SupportsIndex) -> int:
        """The shanten of concealed counts given the meld count: 0 is ready, -1 complete."""
    def probe_shantens(self, counts: _Counts, num_melds: SupportsIndex, delta: SupportsIndex) -> list[int | None]:
        """The shanten after changing each kind's count by `delta`, for every kind;
        None where that count would leave 0 to 4."""
    def regular_shanten(self, counts: _Counts, num_melds: SupportsIndex) -> int:
        """The shanten of the four-sets-and-a-pair form alone, leaving out seven pairs and thirteen orphans."""

@disjoint_base
class Solver:
    """The single-player outlook solver, as `morvel_native.OutlookSolver`, on tables it may share."""

    def __new__(cls, payload: bytes | Tables) -> Self: ...
    def solve(
        self,
        counts: _Counts,
        num_melds: SupportsIndex,
        max_draws: SupportsIndex,
        visible: _Counts,
        player_count: SupportsIndex = 4,
        beam: SupportsIndex | None = None,
    ) -> tuple[list[float], list[float]]:
        """The ready and win curves for a resting hand, over zero to `max_draws`."""
    def pricing_entries(
        self,
        counts: _Counts,
        num_melds: SupportsIndex,
        depth: SupportsIndex,
        player_count: SupportsIndex = 4,
        beam: SupportsIndex | None = None,
    ) -> list[tuple[bytes, int]]:
        """Every completion the hand's graph can win with, as `(counts, kind)` pairs."""
    def points_curve(
        self,
        counts: _Counts,
        num_melds: SupportsIndex,
        max_draws: SupportsIndex,
        visible: _Counts,
        worths: Sequence[SupportsFloat | SupportsIndex],
        player_count: SupportsIndex = 4,
        beam: SupportsIndex | None = None,
    ) -> list[float]:
        """The points curve, given each pricing entry's worth in entry order."""
    @overload
    def outlook(
        self,
        counts: _Counts,
        num_melds: SupportsIndex,
        max_draws: SupportsIndex,
        visible: _Counts,
        player_count: SupportsIndex = 4,
        beam: SupportsIndex | None = None,
        *,
        progress: Callable[[int, int], object] | None = None,
        pricing: None = None,
        red: _Reds | None = None,
        seen_red: _Reds | None = None,
        price: None = None,
        cancel: Cancel | None = None,
        tegawari: bool = False,
        shanten_down: bool = False,
        extra: SupportsIndex = 1,
        closed: bool | None = None,
    ) -> tuple[int, list[int | None], list[float], list[float]]:
        """A resting hand's `(shanten, after_draw, ready, win)`, the whole request checked first,
        without the interpreter lock; `progress(done, total)` is called after each depth of a graph
        it builds and after each draw step."""
    @overload
    def outlook(
        self,
        counts: _Counts,
        num_melds: SupportsIndex,
        max_draws: SupportsIndex,
        visible: _Counts,
        player_count: SupportsIndex = 4,
        beam: SupportsIndex | None = None,
        *,
        progress: Callable[[int, int], object] | None = None,
        pricing: Pricing | None = None,
        red: _Reds | None = None,
        seen_red: _Reds | None = None,
        price: _Price | None = None,
        cancel: Cancel | None = None,
        tegawari: bool = False,
        shanten_down: bool = False,
        extra: SupportsIndex = 1,
        closed: bool | None = None,
    ) -> tuple[int, list[int | None], list[float], list[float]] | _PricedOutlook:
        """Priced (by `pricing` or `price`), the tuple adds the points to expect of the play that
        maximises them, its chance of winning and the mean points of its win, per draw."""

@disjoint_base
class Pricing:
    """A `Scoring` and the hand's melds read once into the native pricing request."""

    def __new__(cls, scoring: object, melds: Sequence[str] = (), players: SupportsIndex = 4) -> Self: ...
    def check(
        self,
        counts: _Counts,
        visible: _Counts,
        red: _Reds | None = None,
        seen_red: _Reds | None = None,
    ) -> None:
        """Raises ScoringError where this pricing refuses the hand before any work."""
    def worths(
        self,
        entries: Sequence[tuple[_Counts, SupportsIndex]],
        start: _Counts,
        start_red: tuple[SupportsIndex, SupportsIndex, SupportsIndex],
        visible: _Counts,
        visible_red: tuple[SupportsIndex, SupportsIndex, SupportsIndex],
    ) -> list[float]:
        """Each completion's expected points won by self-draw; 0.0 for one without a yaku."""

@disjoint_base
class DiscardRanker:
    """The outlook of every discard of a drawn hand in one call."""

    def __new__(cls, payload: bytes | Tables) -> Self: ...
    def discards(
        self, hand: object, max_draws: object, visible: object, player_count: object, beam: object,
        threads: object, /
    ) -> list[Any] | None:
        """`Analyst.rank_discards` of a plain request, its Discard objects made natively; None
        for any other request, which the full path then answers or explains."""
    @overload
    def rank(
        self,
        counts: _Counts,
        num_melds: SupportsIndex,
        max_draws: SupportsIndex,
        visible: _Counts,
        player_count: SupportsIndex = 4,
        beam: SupportsIndex | None = None,
        *,
        progress: Callable[[int, int], object] | None = None,
        after_draw: Literal[False] = False,
        order: _Order | None = None,
        packed: Literal[False] = False,
        pricing: None = None,
        red: _Reds | None = None,
        seen_red: _Reds | None = None,
        price: None = None,
        cancel: Cancel | None = None,
        tegawari: bool = False,
        shanten_down: bool = False,
        extra: SupportsIndex = 1,
        closed: bool | None = None,
        threads: SupportsIndex = 1,
    ) -> list[tuple[int, list[float], list[float]]]:
        """Every discard that keeps the shanten, in kind order (with `order`, best first by the
        chance of having won or by the points to expect), as `(kind, ready, win)`;
        `progress(done, total)` is called after each depth of the shared graph and after each
        discard, `total` counting both; up to `threads` threads share a far hand's work."""
    @overload
    def rank(
        self,
        counts: _Counts,
        num_melds: SupportsIndex,
        max_draws: SupportsIndex,
        visible: _Counts,
        player_count: SupportsIndex = 4,
        beam: SupportsIndex | None = None,
        *,
        progress: Callable[[int, int], object] | None = None,
        after_draw: Literal[True],
        order: _Order | None = None,
        packed: Literal[False] = False,
        pricing: None = None,
        red: _Reds | None = None,
        seen_red: _Reds | None = None,
        price: None = None,
        cancel: Cancel | None = None,
        tegawari: bool = False,
        shanten_down: bool = False,
        extra: SupportsIndex = 1,
        closed: bool | None = None,
        threads: SupportsIndex = 1,
    ) -> list[tuple[int, list[float], list[float], list[int | None]]]:
        """The same rows with each discard's shanten after every draw, as `(kind, ready, win, after_draw)`."""
    @overload
    def rank(
        self,
        counts: _Counts,
        num_melds: SupportsIndex,
        max_draws: SupportsIndex,
        visible: _Counts,
        player_count: SupportsIndex = 4,
        beam: SupportsIndex | None = None,
        *,
        progress: Callable[[int, int], object] | None = None,
        after_draw: bool = False,
        order: _Order | None = None,
        packed: bool = False,
        pricing: Pricing | None = None,
        red: _Reds | None = None,
        seen_red: _Reds | None = None,
        price: _Price | None = None,
        cancel: Cancel | None = None,
        tegawari: bool = False,
        shanten_down: bool = False,
        extra: SupportsIndex = 1,
        closed: bool | None = None,
        threads: SupportsIndex = 1,
    ) -> list[tuple[Any, ...]]:
        """The rows with `after_draw` where asked and, priced (by `pricing` or `price`), the points
        to expect of the play that maximises them, its chance of winning and the mean points of its
        win last; with `packed` the curves as bytes of native doubles and `after_draw` as 34 bytes
        of shanten plus one, 255 for None (`PACKED_PROBE_VALUES` reads them)."""

# (counts, num_melds, visible, drawn, max_draws, player_count, beam), and priced (pricing, red,
# seen_red, order) after them.
_Changes: TypeAlias = tuple[bool, bool, SupportsIndex, bool | None]
_HandRequest: TypeAlias = (
    tuple[_Counts, SupportsIndex, _Counts, bool, SupportsIndex, SupportsIndex, SupportsIndex | None]
    | tuple[_Counts, SupportsIndex, _Counts, bool, SupportsIndex, SupportsIndex, SupportsIndex | None, _Changes]
    | tuple[_Counts, SupportsIndex, _Counts, bool, SupportsIndex, SupportsIndex, SupportsIndex | None, Pricing | None,
            tuple[int, int, int], tuple[int, int, int], str | None]
    | tuple[_Counts, SupportsIndex, _Counts, bool, SupportsIndex, SupportsIndex, SupportsIndex | None, Pricing | None,
            tuple[int, int, int], tuple[int, int, int], str | None, _Changes]
)
_HandAnswer: TypeAlias = tuple[Any, ...]

@disjoint_base
class ManyHands:
    """Many hands answered on threads of its own: at once, or as a stream."""

    def __new__(cls, payload: bytes | Tables) -> Self: ...
    def answer(
        self, requests: Sequence[_HandRequest], threads: SupportsIndex
    ) -> list[_HandAnswer | None]:
        """One entry per request: a drawn hand's (shanten, packed rows best first), a resting
        hand's (shanten, after_draw, ready, win) and its points curves where priced, or None
        where the core refuses it."""
    def submit(self, requests: Sequence[_HandRequest], threads: SupportsIndex) -> int:
        """Queues the requests for threads that run on meanwhile; the first one's number."""
    def collect(self, timeout: float) -> list[tuple[int, _HandAnswer | None]]:
        """(number, answer) of each request finished since the last collect."""
    def cancel(self) -> None:
        """Drops the queued requests and stops the running ones."""

def scan_notation(text: str, /) -> bytes | None:
    """The 34 counts of a hand in plain notation as bytes, or None for any other text."""

def score_hand(
    hand: str, win: str, melds: Sequence[str], closed_kans: Sequence[str], tsumo: bool, riichi: bool,
    double_riichi: bool, ippatsu: bool, last_tile: bool, after_kan: bool, robbing_kan: bool, first_draw: bool,
    seat_wind: str | int, round_wind: str | int, dora: str, ura: str, honba: int, riichi_sticks: int,
    rules: object, /,
) -> Any:
    """`morvel_analysis.score` with every argument in order; returns its Score."""

def score_classes(score: type, payments: type, /) -> None:
    """The classes `score_hand` makes its results of."""

def discard_classes(discard: type, outlook: type, /) -> None:
    """The classes `DiscardRanker.discards` makes its results of."""
