from collections.abc import Callable, Sequence
from typing import Literal, SupportsFloat, SupportsIndex, TypeAlias, overload

# Instances carry a C++ object in their layout, so no class can derive from two of these.
from typing_extensions import Self, disjoint_base

# 34 counts: bytes (the cheapest), bytearray, list, tuple or any other sequence of integers.
_Counts: TypeAlias = Sequence[SupportsIndex]

class InternalFault(BaseException):
    """A broken internal invariant of the extension; never raised for bad input."""

class ScoringError(ValueError):
    """A hand or situation the scorer refuses."""

@disjoint_base
class Tables:
    """The shanten tables, parsed once and shared by every `Solver` and `DiscardRanker` built from them."""

    def __new__(cls, payload: bytes) -> Self: ...
    def shanten_counts(self, counts: _Counts, num_melds: SupportsIndex) -> int:
        """The shanten of concealed counts given the meld count: 0 is ready, -1 complete."""
    def probe_shantens(self, counts: _Counts, num_melds: SupportsIndex, delta: SupportsIndex) -> list[int | None]:
        """The shanten after changing each kind's count by `delta`, for every kind;
        None where that count would leave 0 to 4."""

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
    ) -> tuple[int, list[int | None], list[float], list[float]]:
        """A resting hand's `(shanten, after_draw, ready, win)`, the whole request checked first,
        without the interpreter lock; `progress(done, total)` is called after each depth of a graph
        it builds and after each draw step."""

# (red fives held, red fives seen, melds, situation, rules, options)
_Pricing: TypeAlias = tuple[Sequence[SupportsIndex], Sequence[SupportsIndex],
                            Sequence[tuple[SupportsIndex, SupportsIndex, SupportsIndex]],
                            tuple[SupportsIndex, SupportsIndex, SupportsIndex, Sequence[SupportsIndex], SupportsIndex,
                                  SupportsIndex],
                            tuple[SupportsIndex, Sequence[SupportsIndex], SupportsIndex], SupportsIndex]

@disjoint_base
class DiscardRanker:
    """The outlook of every discard of a drawn hand in one call."""

    def __new__(cls, payload: bytes | Tables) -> Self: ...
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
        best_first: bool = False,
        packed: Literal[False] = False,
        pricing: None = None,
    ) -> list[tuple[int, list[float], list[float]]]:
        """Every discard that keeps the shanten, in kind order (with `best_first`, by the last
        chance of having won, then of being ready, then kind), as `(kind, ready, win)`;
        `progress(done, total)` is called once the shared graph is built and after each discard."""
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
        best_first: bool = False,
        packed: Literal[False] = False,
        pricing: None = None,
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
        after_draw: Literal[True],
        best_first: bool = False,
        packed: Literal[True],
        pricing: None = None,
    ) -> list[tuple[int, bytes, bytes, bytes]]:
        """The same rows packed: the curves as bytes of native doubles, the shanten after each
        draw as 34 bytes of shanten plus one, 255 for None."""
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
        best_first: bool = False,
        packed: Literal[False] = False,
        pricing: _Pricing,
    ) -> list[tuple[int, list[float], list[float], list[float]]]:
        """The rows with each discard's points curve last, its completions priced by `pricing`:
        (red fives held, red fives seen, then as `price_completions` takes them)."""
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
        best_first: bool = False,
        packed: Literal[True],
        pricing: _Pricing,
    ) -> list[tuple[int, bytes, bytes, bytes, bytes]]:
        """The packed rows with each discard's points curve last, as bytes of native doubles."""

# (counts, num_melds, visible, drawn, max_draws, player_count, beam)
_HandRequest: TypeAlias = tuple[_Counts, SupportsIndex, _Counts, bool, SupportsIndex, SupportsIndex, SupportsIndex | None]
_HandAnswer: TypeAlias = (
    tuple[int, list[tuple[int, bytes, bytes, bytes]]] | tuple[int, list[int | None], list[float], list[float]]
)

@disjoint_base
class ManyHands:
    """Many hands answered on threads of its own: at once, or as a stream."""

    def __new__(cls, payload: bytes | Tables) -> Self: ...
    def answer(
        self, requests: Sequence[_HandRequest], threads: SupportsIndex
    ) -> list[_HandAnswer | None]:
        """One entry per request: a drawn hand's (shanten, packed rows best first), a resting
        hand's (shanten, after_draw, ready, win), or None where the core refuses it."""
    def submit(self, requests: Sequence[_HandRequest], threads: SupportsIndex) -> int:
        """Queues the requests for threads that run on meanwhile; the first one's number."""
    def collect(self, timeout: float) -> list[tuple[int, _HandAnswer | None]]:
        """(number, answer) of each request finished since the last collect."""
    def cancel(self) -> None:
        """Drops the queued requests and stops the running ones."""

def scan_notation(text: str, /) -> bytes | None:
    """The 34 counts of a hand in plain notation as bytes, or None for any other text."""

def score_hand(
    concealed: _Counts,
    win: SupportsIndex,
    red: Sequence[SupportsIndex],
    melds: Sequence[tuple[SupportsIndex, SupportsIndex, SupportsIndex]],
    situation: tuple[SupportsIndex, SupportsIndex, SupportsIndex, Sequence[SupportsIndex], Sequence[SupportsIndex],
                     SupportsIndex, SupportsIndex],
    rules: tuple[SupportsIndex, Sequence[SupportsIndex], SupportsIndex],
    /,
) -> tuple[list[tuple[str, int]], int, int, list[tuple[str, int]], str, int, int, tuple[int, int, int, int]]:
    """Scores a complete hand: (yaku, han, fu, fu parts, limit, yakuman, base, payments)."""

def price_completions(
    entries: Sequence[tuple[_Counts, SupportsIndex]],
    start: _Counts,
    start_red: Sequence[SupportsIndex],
    visible: _Counts,
    visible_red: Sequence[SupportsIndex],
    melds: Sequence[tuple[SupportsIndex, SupportsIndex, SupportsIndex]],
    situation: tuple[SupportsIndex, SupportsIndex, SupportsIndex, Sequence[SupportsIndex], SupportsIndex, SupportsIndex],
    rules: tuple[SupportsIndex, Sequence[SupportsIndex], SupportsIndex],
    options: SupportsIndex,
    /,
) -> list[float]:
    """Each completion's mean points won by self-draw; 0.0 for one without a yaku."""
