"""The scoring options both commands take with `--points`."""

from __future__ import annotations

import argparse

__all__ = ["POINTS_ONLY", "add_points_options", "points_options_given"]

# What the options below need `--points` for, as both commands say it.
POINTS_ONLY = "--seat, --round, --dora, --no-riichi and --by-points go with --points"


def add_points_options(p: argparse.ArgumentParser) -> None:
    """`--seat`, `--round`, `--dora`, `--no-riichi` and `--by-points`, after the caller's `--points`."""
    p.add_argument("--seat", default="1z", metavar="WIND",
                   help="with --points, the seat wind, 1z to 4z (default 1z, the dealer)")
    p.add_argument("--round", default="1z", metavar="WIND", help="with --points, the round wind (default 1z)")
    p.add_argument("--dora", default="", metavar="TILES",
                   help="with --points, the dora indicators (they count as visible too)")
    p.add_argument("--no-riichi", action="store_true", help="with --points, a closed hand does not riichi")
    p.add_argument("--by-points", action="store_true",
                   help="with --points, rank the discards by the points to expect, not the chance of winning")


def points_options_given(args: argparse.Namespace) -> bool:
    """Whether any of those options is set to other than its default."""
    return bool(args.no_riichi or args.dora or args.seat != "1z" or args.round != "1z" or args.by_points)
