import sys

from .commands import morvel_hand

sys.exit(morvel_hand())
