import sys

from ..commands import morvel_web

sys.exit(morvel_web())
