"""Played games read from their logs: the XML game log and the JSON one, plain or gzipped, and
each seat's decisions replayed from them.

    >>> from morvel_analysis.logs import read_log, decisions
    >>> game = read_log("game.mjlog")                        # doctest: +SKIP
    >>> [d.made for d in decisions(game, seat=0)][:3]        # doctest: +SKIP
"""

from __future__ import annotations

import gzip
import io
import os
from pathlib import Path

from .mjlog import read_mjlog
from .model import Call, Deal, Discard, Draw, Game, LogError, NewDora, Riichi, Round, RoundEnd
from .replay import Decision, decisions, replay
from .tenhou6 import read_tenhou6

__all__ = ["Call", "Deal", "Decision", "Discard", "Draw", "Game", "LogError", "NewDora", "Riichi", "Round",
           "RoundEnd", "decisions", "parse_log", "read_log", "read_mjlog", "read_tenhou6", "replay"]

# A log of a whole game is tens of kilobytes; past this it is something else.
LARGEST_LOG = 16 * 2**20


def parse_log(data: bytes | str) -> Game:
    """The game of a log's contents, either form, gzipped or not."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    if data[:2] == b"\x1f\x8b":
        try:
            with gzip.GzipFile(fileobj=io.BytesIO(data)) as f:
                data = f.read(LARGEST_LOG + 1)
        except (OSError, EOFError) as e:
            raise LogError(f"not a game log: a broken gzip file ({e})") from None
    if len(data) > LARGEST_LOG:
        raise LogError(f"not a game log: larger than {LARGEST_LOG // 2**20} MiB")
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError:
        raise LogError("not a game log: neither text nor gzip") from None
    start = text.lstrip()[:1]
    if start == "<":
        return read_mjlog(text)
    if start == "{":
        return read_tenhou6(text)
    raise LogError("not a game log: neither the XML form (<mjloggm>) nor the JSON one ({\"log\": ...})")


def read_log(path: str | os.PathLike[str]) -> Game:
    """The game of a log file."""
    with Path(path).open("rb") as f:
        data = f.read(LARGEST_LOG + 1)
    return parse_log(data)
