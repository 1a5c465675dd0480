"""`morvel-hand`: the shanten of a hand and the draws that lower it.

    morvel-hand 123m456p789s1122z3m
    morvel-hand 1345m --melds 3
"""

import argparse
import sys

import morvel_native

from . import load_payload
from .hands import HandError, format_hand, parse_hand, tile_name


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="morvel-hand",
        description="Shanten of a mahjong hand (13 or 14 tiles less 3 per meld) and the draws "
        "that lower it, with the copies of each not in the hand.",
    )
    p.add_argument("hand", help="tiles as digits then a suit letter, e.g. 123m456p789s1122z3m")
    p.add_argument("--melds", type=int, default=0, choices=range(5), metavar="N",
                   help="melds already set aside, 0 to 4 (default 0)")
    return p


def _describe(value: int) -> str:
    return {-1: "complete", 0: "ready"}.get(value, f"{value} from ready")


def _improving_draws(kernel, counts, melds, shanten):
    """(kind, copies left) for every draw that lowers the shanten of a resting hand."""
    probe = kernel.probe_shantens(counts, melds, 1)
    return [(k, 4 - counts[k]) for k, v in enumerate(probe) if v is not None and v < shanten]


def _draw_list(draws) -> str:
    if not draws:
        return "none"
    total = sum(left for _, left in draws)
    return " ".join(f"{tile_name(k)}x{left}" for k, left in draws) + f"  ({total} tiles)"


def run(argv: list[str], out=sys.stdout) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        counts = parse_hand(args.hand)
    except HandError as e:
        parser.error(str(e))
    total, melds = sum(counts), args.melds
    if total not in (13 - 3 * melds, 14 - 3 * melds):
        parser.error(f"with {melds} melds a hand has {13 - 3 * melds} or {14 - 3 * melds} tiles, "
                     f"this one has {total}")

    kernel = morvel_native.ShantenKernel(load_payload())
    shanten = kernel.shanten_counts(counts, melds)
    print(f"hand     {format_hand(counts)}" + (f" + {melds} melds" if melds else ""), file=out)
    print(f"shanten  {shanten} ({_describe(shanten)})", file=out)
    if total == 13 - 3 * melds:
        print(f"draws    {_draw_list(_improving_draws(kernel, counts, melds, shanten))}", file=out)
        return 0
    if shanten < 0:
        return 0
    # A drawn hand: list the discards that keep its shanten and what each then waits on.
    down = kernel.probe_shantens(counts, melds, -1)
    print("discards that keep the shanten, and the draws that then lower it:", file=out)
    rows = []
    for k, v in enumerate(down):
        if v is not None and v == shanten:
            rest = list(counts)
            rest[k] -= 1
            draws = _improving_draws(kernel, rest, melds, v)
            rows.append((-sum(left for _, left in draws), k, draws))
    for _, k, draws in sorted(rows):
        print(f"  cut {tile_name(k):<3} {_draw_list(draws)}", file=out)
    return 0


def main() -> int:
    return run(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
