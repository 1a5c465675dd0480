"""The commands `morvel-hand` (`commands.hand`), `morvel-batch` (`commands.batch`) and `morvel-web`
(`commands.web`), started by `morvel_hand`, `morvel_batch` and `morvel_web`.

The entry points below import nothing heavy before they can take a Ctrl-C: the analysis and its
native extension load inside them, so that an interrupt while they load is one line, as it is
later."""

from __future__ import annotations

import sys
from collections.abc import Callable

__all__ = ["morvel_batch", "morvel_hand", "morvel_review", "morvel_web"]


def _entry(prog: str, load: Callable[[], Callable[[], int]]) -> int:
    try:
        main = load()
    except KeyboardInterrupt:
        sys.stderr.write(f"{prog}: interrupted\n")
        return 130
    return main()


def morvel_hand() -> int:
    """The `morvel-hand` entry point."""

    def load() -> Callable[[], int]:
        from .hand import main
        return main

    return _entry("morvel-hand", load)


def morvel_batch() -> int:
    """The `morvel-batch` entry point."""

    def load() -> Callable[[], int]:
        from .batch import main
        return main

    return _entry("morvel-batch", load)


def morvel_web() -> int:
    """The `morvel-web` entry point."""

    def load() -> Callable[[], int]:
        from .web import main
        return main

    return _entry("morvel-web", load)


def morvel_review() -> int:
    """The `morvel-review` entry point."""

    def load() -> Callable[[], int]:
        from .review import main
        return main

    return _entry("morvel-review", load)
