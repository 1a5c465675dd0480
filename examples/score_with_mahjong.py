"""The points curve with real scores: every completion priced by the `mahjong` package.

    pip install "morvel_native[scoring]"
    python examples/score_with_mahjong.py 234789m1234566p --draws 8

The solver lists each completion its outlook can win with; this prices each one as a self-drawn
win (the outlook's draws are the player's own) with the package's hand calculator, and the
solver turns those worths into the mean points of a win within each number of draws. A
completion without a yaku cannot be won, so it is worth 0.
"""

from __future__ import annotations

import argparse
from collections.abc import Sequence

from mahjong.constants import EAST
from mahjong.hand_calculating.hand import HandCalculator
from mahjong.hand_calculating.hand_config import HandConfig
from mahjong.meld import Meld

import morvel_analysis as ma


def mahjong_price(melds: Sequence[str] = (), *, player_wind: int = EAST, round_wind: int = EAST,
                  riichi: bool = False, dora: str = "") -> ma.Price:
    """A price for `Analyst.outlook(..., price=...)`: the total points of a self-drawn win.

    `melds` are the melds set aside in the notation (runs are chi, three of a kind pon, four an
    open kan), `dora` the dora indicators; winds are the package's constants.
    """
    calculator = HandCalculator()
    config = HandConfig(is_tsumo=True, is_riichi=riichi, player_wind=player_wind, round_wind=round_wind)
    meld_counts = [ma.parse_meld(m).counts for m in melds]
    indicators = ma.parse_hand(dora) if dora else [0] * ma.KINDS

    def price(hand: bytes, kind: int) -> float:
        # Tiles in the package's 136 numbering: copy i of kind k is 4k + i, each copy used once.
        used = [0] * ma.KINDS

        def take(k: int) -> int:
            used[k] += 1
            return 4 * k + used[k] - 1

        groups = []
        for counts in meld_counts:
            tiles = [take(k) for k, c in enumerate(counts) for _ in range(c)]
            same = len({t // 4 for t in tiles}) == 1
            meld_type = (Meld.KAN if len(tiles) == 4 else Meld.PON) if same else Meld.CHI
            groups.append(Meld(meld_type=meld_type, tiles=tiles, opened=True))
        concealed = [take(k) for k, c in enumerate(hand) for _ in range(c)]
        win_tile = take(kind)
        all_tiles = concealed + [win_tile] + [t for g in groups for t in g.tiles]
        dora_tiles = [take(k) for k, c in enumerate(indicators) for _ in range(c)]
        result = calculator.estimate_hand_value(all_tiles, win_tile, melds=groups or None,
                                                dora_indicators=dora_tiles or None, config=config)
        if result.error is not None:
            return 0.0
        return float(result.cost["total"])

    return price


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("hand", help="a resting hand, e.g. 234789m1234566p")
    parser.add_argument("--melds", nargs="*", default=[], help="melds set aside, e.g. 555z 123s")
    parser.add_argument("--draws", type=int, default=8)
    parser.add_argument("--dora", default="", help="dora indicators")
    args = parser.parse_args(argv)
    view = ma.outlook(args.hand, melds=args.melds, draws=args.draws,
                      price=mahjong_price(args.melds, dora=args.dora))
    assert view.points is not None
    print("draws    won   mean points of a win")
    for s, (win, points) in enumerate(zip(view.win, view.points)):
        print(f"{s:>5} {win:6.1%}  {points:8.0f}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
