# Types of the morvel_native extension module, which carries none of its own. Installed as a
# stub-only package (PEP 561): a top-level extension module has no package to hold a py.typed.
from collections.abc import Sequence
from typing import SupportsFloat, SupportsIndex, TypeAlias

# Instances carry a C++ object in their layout, so no class can derive from two of these.
from typing_extensions import Self, disjoint_base

# 34 counts: bytes (the cheapest), bytearray, list, tuple or any other sequence of integers.
_Counts: TypeAlias = Sequence[SupportsIndex]

@disjoint_base
class ShantenKernel:
    """The table-driven shanten kernel, parsed from the shipped table payload."""

    def __new__(cls, payload: bytes) -> Self: ...
    def shanten_counts(self, counts: _Counts, num_melds: SupportsIndex) -> int:
        """The shanten of concealed counts given the meld count: 0 is ready, -1 complete."""
    def probe_shantens(self, counts: _Counts, num_melds: SupportsIndex, delta: SupportsIndex) -> list[int | None]:
        """The shanten after changing each kind's count by `delta`, for every kind;
        None where that count would leave 0 to 4."""

@disjoint_base
class OutlookSolver:
    """The single-player outlook solver; one long-lived instance should serve a process."""

    def __new__(cls, payload: bytes) -> Self: ...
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
