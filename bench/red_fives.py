"""How far counting the red fives still to draw by chance is from tracking them exactly.

    python3 bench/red_fives.py [--hands N] [--draws D] [--seed S]

The outlook prices each completion with the red fives it may have drawn as the chance the
unseen fives give from the start hand. A plain reference in the test tree tracks every red
five instead, each landing chosen knowing which it holds (tests/reference/red_fives_ref.py).
On N seeded dealt hands (default 30 per shanten, 0 to 2, each with a five in hand or a five
drawn on the way), this prints the expected points within 1 .. D draws (default 4) both ways:
the mean and the largest relative difference, and how many hands differ at all. Only prints
figures; nothing asserts.
"""

import argparse
import random
import statistics
import sys
from pathlib import Path

import morvel_native

import morvel_analysis as ma
from morvel_analysis.scoring import native_pricing

sys.path.insert(1, str(Path(__file__).resolve().parent.parent / "tests"))
from reference import red_fives_ref  # noqa: E402

FIVES = (4, 13, 22)


def dealt(rng, shanten, kernel):
    while True:
        wall = [(k, i == 0 and k in FIVES) for k in range(34) for i in range(4)]
        rng.shuffle(wall)
        hand, shown = wall[:13], wall[13:13 + rng.randrange(0, 8)]
        counts = [0] * 34
        for k, _ in hand:
            counts[k] += 1
        if kernel.shanten_counts(counts, 0) != shanten or not any(counts[f] for f in FIVES):
            continue

        def text(tiles):
            c, red = [0] * 34, [0, 0, 0]
            for k, is_red in tiles:
                c[k] += 1
                if is_red:
                    red[FIVES.index(k)] += 1
            return ma.format_hand(c, red)

        # The dora indicator lies face up among the tiles seen.
        return text(hand), text(shown + [wall[-1]]), ma.tile_name(wall[-1][0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hands", type=int, default=30)
    parser.add_argument("--draws", type=int, default=4)
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    kernel = morvel_native.ShantenKernel(ma.load_payload())
    print(f"expected points within 1 .. {args.draws} draws, reds by chance (the outlook) against reds tracked "
          f"(the reference), {args.hands} seeded hands per shanten, each with a five in hand:")
    print(f"{'shanten':>7} {'draws':>5} {'hands differing':>16} {'mean rel diff':>14} {'largest':>9}  hand of the largest")
    for shanten in (0, 1, 2):
        rows = {s: [] for s in range(1, args.draws + 1)}
        for _ in range(args.hands):
            hand, visible, dora = dealt(rng, shanten, kernel)
            scoring = ma.Scoring(seat_wind="2z", dora=dora)
            tiles, seen = ma.parse_tiles(hand), ma.parse_tiles(visible)
            pricing = native_pricing(scoring, [], 4)

            def worth(ready, kind, reds):
                complete = list(ready)
                complete[kind] += 1
                return pricing.worths([(bytes(ready), kind)], bytes(complete), reds, bytes(seen.counts), seen.red)[0]

            exact = red_fives_ref.expected_points(kernel, worth, tiles.counts, tiles.red, seen.counts, seen.red,
                                                  args.draws)
            ours = ma.outlook(hand, draws=args.draws, visible=visible, scoring=scoring)
            for s in rows:
                want, got = exact[s][1], ours.expected_points[s]
                rel = 0.0 if want == got == 0 else abs(got - want) / max(abs(want), 1e-300)
                rows[s].append((rel, f"{hand} seen {visible or '-'} dora ind. {dora}: {got:.1f} vs {want:.1f}"))
        for s, found in rows.items():
            rels = [r for r, _ in found]
            worst = max(found)
            print(f"{shanten:>7} {s:>5} {sum(r > 1e-9 for r in rels):>9} of {len(rels):<4} "
                  f"{statistics.mean(rels) * 100:>13.3f}% {worst[0] * 100:>8.3f}%  {worst[1]}")


if __name__ == "__main__":
    main()
