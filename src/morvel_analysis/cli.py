"""The old import path of `morvel-hand`'s module, `morvel_analysis.commands.hand`."""

import sys

from .commands.hand import main, run

__all__ = ["main", "run"]

if __name__ == "__main__":
    sys.exit(main())
