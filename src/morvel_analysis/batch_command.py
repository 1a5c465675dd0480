"""The old import path of `morvel-batch`'s module, `morvel_analysis.commands.batch`."""

import sys

from .commands.batch import main, run

__all__ = ["main", "run"]

if __name__ == "__main__":
    sys.exit(main())
