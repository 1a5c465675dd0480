"""Mahjong hand analysis on top of `morvel_native`: outlooks, ranked discards, many hands at once.

    >>> import morvel_analysis as ma
    >>> [d.tile for d in ma.rank_discards("123m456p789s1122z3m", draws=6)][:1]
    ['3m']

The shipped shanten tables come from `load_payload()`, the notation from `parse_tiles` and
`format_tiles`.
"""

from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from .analysis import (Analyst, Cancel, Cancelled, Discard, Draw, Hand, Melds, Outlook, Price, Progress, outlook,
                           rank_discards)
    from .notation import (KINDS, HandError, Tiles, format_hand, format_tiles, parse_hand, parse_meld,
                           parse_tiles, tile_name)
    from .scoring import Payments, Score, Scoring, ScoringRules, score
    from .tables import PAYLOAD_RESOURCE, load_payload

__all__ = [
    "KINDS", "PAYLOAD_RESOURCE", "Analyst", "Cancel", "Cancelled", "Discard", "Draw", "Hand", "HandError", "Melds", "Outlook",
    "Payments", "Price", "Progress", "Score", "Scoring", "ScoringRules", "Tiles", "format_hand", "format_tiles",
    "load_payload", "outlook", "parse_hand", "parse_meld", "parse_tiles", "rank_discards", "score", "tile_name",
]

# Each name's module, loaded on the name's first use: the commands import the package before
# they can take a Ctrl-C, and the analysis loads the native extension.
_HOMES = {
    **dict.fromkeys(["Analyst", "Cancel", "Cancelled", "Discard", "Draw", "Hand", "Melds", "Outlook", "Price", "Progress", "outlook",
                     "rank_discards"], "analysis"),
    **dict.fromkeys(["KINDS", "HandError", "Tiles", "format_hand", "format_tiles", "parse_hand", "parse_meld",
                     "parse_tiles", "tile_name"], "notation"),
    **dict.fromkeys(["Payments", "Score", "Scoring", "ScoringRules", "score"], "scoring"),
    **dict.fromkeys(["PAYLOAD_RESOURCE", "load_payload"], "tables"),
}


def __getattr__(name: str) -> Any:
    import importlib

    home = _HOMES.get(name)
    if home is not None:
        value = getattr(importlib.import_module(f".{home}", __name__), name)
        globals()[name] = value
        return value
    # Read on first use: importlib.metadata takes longer to import than the rest of the package.
    if name == "__version__":
        import importlib.metadata

        return importlib.metadata.version("morvel_native")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
