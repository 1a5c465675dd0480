"""Mahjong hand analysis on top of `morvel_native`: outlooks, ranked discards, many hands at once.

    >>> import morvel_analysis as ma
    >>> [d.tile for d in ma.rank_discards("123m456p789s1122z3m", draws=6)][:1]
    ['3m']

The shipped shanten tables come from `load_payload()`, the notation from `parse_tiles` and
`format_tiles`.
"""

import importlib.metadata

from .analysis import Analyst, Discard, Draw, Hand, Melds, Outlook, Price, Progress, outlook, rank_discards
from .notation import (KINDS, HandError, Tiles, format_hand, format_tiles, parse_hand, parse_meld,
                       parse_tiles, tile_name)
from .tables import PAYLOAD_RESOURCE, load_payload

__version__ = importlib.metadata.version("morvel_native")

__all__ = [
    "KINDS", "PAYLOAD_RESOURCE", "Analyst", "Discard", "Draw", "Hand", "HandError", "Melds", "Outlook",
    "Price", "Progress", "Tiles", "format_hand", "format_tiles", "load_payload", "outlook", "parse_hand",
    "parse_meld", "parse_tiles", "rank_discards", "tile_name",
]
