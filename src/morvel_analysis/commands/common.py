"""What the commands share: the scoring options they take with `--points`, and how a command
ends when its standard output fails or Ctrl-C stops it."""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
from collections.abc import Callable, Sequence
from typing import IO

from .._outlook import MOST_EXTRA

__all__ = ["POINTS_ONLY", "add_changes_options", "add_points_options", "changes_problem", "drop_output",
           "points_options_given", "run_command"]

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


def add_changes_options(p: argparse.ArgumentParser, number: Callable[[str], int]) -> None:
    """`--tegawari`, `--shanten-down` and `--extra` (read by `number`, as the command's other numbers):
    the hand changes."""
    p.add_argument("--tegawari", action="store_true",
                   help="also keep a draw that keeps the shanten, with any discard that keeps it (the hand "
                   "reshaped for a wider wait); slower: tenths of a second at 3 from ready, seconds at 4")
    p.add_argument("--shanten-down", action="store_true",
                   help="let a drawn hand throw any tile, raising the shanten for a better shape later; slower")
    p.add_argument("--extra", type=number, default=None, metavar="N",
                   help=f"with --tegawari or --shanten-down, how far the hand may stray: those changes are "
                   f"made while the tiles held beyond the start plus the shanten stay below the start's "
                   f"shanten plus N (0 to {MOST_EXTRA}, default 1), and none after a closed hand's riichi")


def changes_problem(args: argparse.Namespace) -> str | None:
    """What is wrong with the hand changes' options, None when nothing is."""
    if args.extra is not None and not (args.tegawari or args.shanten_down):
        return "--extra goes with --tegawari or --shanten-down"
    if args.extra is not None and not 0 <= args.extra <= MOST_EXTRA:
        return f"--extra must be 0 to {MOST_EXTRA}"
    return None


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


def run_command(prog: str, run: Callable[[Sequence[str]], int], argv: Sequence[str] | None) -> int:
    """`run(argv)` (the process's arguments when None), its exit status, and the status and one
    line on standard error when its output's reader goes, its output fails or Ctrl-C stops it."""
    try:
        try:
            return run(sys.argv[1:] if argv is None else argv)
        finally:
            sys.stdout.flush()  # here, so that a closed pipe shows up while it can be caught
    except BrokenPipeError:
        # The reader is gone (`| head`): nothing more is said.
        drop_output(sys.stdout)
        return 128 + 13  # as a shell reports a death by SIGPIPE
    except OSError as e:
        # Standard output failed (a full disk, say).
        sys.stderr.write(f"{prog}: error: cannot write standard output: {e.strerror or e}\n")
        drop_output(sys.stdout)
        return 1
    except KeyboardInterrupt:
        clear = "\r\x1b[K" if sys.stderr.isatty() else ""
        sys.stderr.write(f"{clear}{prog}: interrupted\n")
        return 130
