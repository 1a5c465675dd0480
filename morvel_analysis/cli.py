"""`morvel-hand`: shanten, improving draws and the outlook of a hand.

    morvel-hand 123m456p789s1122z3m
    morvel-hand 1345m --melds 3 --draws 8 --visible 5m5m
"""

import argparse
import sys

import morvel_native

from .tables import load_payload
from ._outlook import DiscardRanker
from .notation import KINDS, HandError, format_hand, parse_hand, tile_name


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="morvel-hand",
        description="Shanten of a mahjong hand (13 or 14 tiles less 3 per meld), the draws that "
        "lower it, and its chances of being ready and of having won within the coming draws. "
        "A 14-tile hand is analysed for each discard that keeps its shanten, best first.",
    )
    p.add_argument("hand", help="tiles as digits then a suit letter, e.g. 123m456p789s1122z3m")
    p.add_argument("--melds", type=int, default=0, choices=range(5), metavar="N",
                   help="melds already set aside, 0 to 4 (default 0)")
    p.add_argument("--draws", type=int, default=12, metavar="N",
                   help="draws to look ahead (default 12)")
    p.add_argument("--visible", default="", metavar="TILES",
                   help="tiles seen outside the hand (discards, melds, dora), same notation")
    p.add_argument("--players", type=int, default=4, choices=(3, 4),
                   help="3 or 4 players (default 4); with 3, 2m to 8m are out of play")
    p.add_argument("--beam", type=int, default=None, metavar="B",
                   help="keep at most B discards per improving draw, the most accepting first")
    p.add_argument("--worth", type=float, default=None, metavar="W",
                   help="price every completion at W points and show the mean points of a win")
    return p


def _describe(value: int) -> str:
    return {-1: "complete", 0: "ready"}.get(value, f"{value} from ready")


def _improving_draws(kernel, counts, melds, shanten, visible):
    """(kind, copies left) for every draw that lowers the shanten of a resting hand."""
    probe = kernel.probe_shantens(counts, melds, 1)
    return [(k, max(0, 4 - counts[k] - visible[k]))
            for k, v in enumerate(probe) if v is not None and v < shanten]


def _draw_list(draws) -> str:
    if not draws:
        return "none"
    total = sum(left for _, left in draws)
    return " ".join(f"{tile_name(k)}x{left}" for k, left in draws) + f"  ({total} tiles)"


def _curve_table(ready, win, points, out) -> None:
    print("draws   ready    won" + ("   points" if points else ""), file=out)
    for s, (r, w) in enumerate(zip(ready, win)):
        print(f"{s:>5}  {r:6.1%}  {w:6.1%}" + (f"  {points[s]:7.1f}" if points else ""), file=out)


def run(argv: list[str], out=sys.stdout) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        counts = parse_hand(args.hand)
        visible = parse_hand(args.visible) if args.visible else [0] * KINDS
    except HandError as e:
        parser.error(str(e))
    total, melds = sum(counts), args.melds
    if total not in (13 - 3 * melds, 14 - 3 * melds):
        parser.error(f"with {melds} melds a hand has {13 - 3 * melds} or {14 - 3 * melds} tiles, "
                     f"this one has {total}")
    for kind in range(KINDS):
        if counts[kind] + visible[kind] > 4:
            parser.error(f"{tile_name(kind)} is held and visible {counts[kind] + visible[kind]} times; "
                         "a kind has four copies")
    if args.draws < 0:
        parser.error("--draws must not be negative")
    if args.beam is not None and args.beam < 1:
        parser.error("--beam must be at least 1")

    payload = load_payload()
    kernel = morvel_native.ShantenKernel(payload)
    solver = morvel_native.OutlookSolver(payload)
    shanten = kernel.shanten_counts(counts, melds)
    print(f"hand     {format_hand(counts)}" + (f" + {melds} melds" if melds else ""), file=out)
    if args.visible:
        print(f"visible  {format_hand(visible)}", file=out)
    print(f"shanten  {shanten} ({_describe(shanten)})", file=out)

    def outlook(hand, seen):
        """Ready and win curves, and the points curve when a worth is given."""
        options = {"player_count": args.players, "beam": args.beam}
        try:
            ready, win = solver.solve(hand, melds, args.draws, seen, **options)
            if args.worth is None:
                return ready, win, None
            # The round trip: list the completions, price each, hand the worths back in order.
            entries = solver.pricing_entries(hand, melds, args.draws, **options)
            worths = [args.worth for _hand, _kind in entries]
            return ready, win, solver.points_curve(hand, melds, args.draws, seen, worths, **options)
        except ValueError as e:
            parser.error(str(e))

    if total == 13 - 3 * melds:
        draws = _improving_draws(kernel, counts, melds, shanten, visible)
        print(f"draws    {_draw_list(draws)}", file=out)
        _curve_table(*outlook(counts, visible), out)
        return 0
    if shanten < 0:
        return 0
    # A drawn hand: every discard that keeps the shanten, with its outlook, ranked in one call
    # that shares the work of the discards' overlapping graphs. The discarded tile is in the
    # river, so it counts as visible from then on.
    options = {"player_count": args.players, "beam": args.beam}
    try:
        ranked = DiscardRanker(payload).rank(counts, melds, args.draws, visible, **options)
    except ValueError as e:
        parser.error(str(e))
    rows = []
    for k, ready, win in ranked:
        rest, seen = list(counts), list(visible)
        rest[k] -= 1
        seen[k] += 1
        points = outlook(rest, seen)[2] if args.worth is not None else None
        draws = _improving_draws(kernel, rest, melds, shanten, seen)
        rows.append((-win[-1], -ready[-1], k, ready[-1], win[-1], points, draws))
    print(f"discards that keep the shanten, best chance of winning within {args.draws} draws first:",
          file=out)
    print("  cut   ready    won" + ("   points" if args.worth is not None else "") + "  draws", file=out)
    for _, _, k, ready_end, win_end, points, draws in sorted(rows, key=lambda r: r[:3]):
        mean = f"  {points[-1]:7.1f}" if points else ""
        print(f"  {tile_name(k):<3} {ready_end:6.1%} {win_end:6.1%}{mean}  {_draw_list(draws)}", file=out)
    return 0


def main() -> int:
    return run(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
