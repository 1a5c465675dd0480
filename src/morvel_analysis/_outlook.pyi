from collections.abc import Callable, Sequence
from typing import SupportsIndex

# Instances carry a C++ object in their layout, so no class can derive from two of these.
from typing_extensions import Self, disjoint_base

@disjoint_base
class DiscardRanker:
    """The outlook of every discard of a drawn hand in one call."""

    def __new__(cls, payload: bytes) -> Self: ...
    def rank(
        self,
        counts: Sequence[SupportsIndex],
        num_melds: SupportsIndex,
        max_draws: SupportsIndex,
        visible: Sequence[SupportsIndex],
        player_count: SupportsIndex = 4,
        beam: SupportsIndex | None = None,
        *,
        progress: Callable[[int, int], object] | None = None,
    ) -> list[tuple[int, list[float], list[float]]]:
        """Every discard that keeps the shanten, in kind order, as `(kind, ready, win)`;
        `progress(done, total)` is called once the shared graph is built and after each discard."""
