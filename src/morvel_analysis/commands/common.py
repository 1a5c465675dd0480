"""What both commands share: the scoring options they take with `--points`, and the end of a
standard output that failed."""

from __future__ import annotations

import argparse
import contextlib
import os
from typing import IO

__all__ = ["POINTS_ONLY", "add_points_options", "drop_output", "points_options_given"]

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


def drop_output(stream: IO[str]) -> None:
    """Points `stream`'s file at the null device: what it still buffers would fail again when
    Python flushes it at exit, and its reader has gone or its disk is full."""
    with contextlib.suppress(OSError, ValueError, AttributeError):
        devnull = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(devnull, stream.fileno())
        finally:
            os.close(devnull)
