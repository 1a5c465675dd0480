"""The native scorer and the expected-points ranking.

    python3 bench/bench_scoring.py [--hands N] [--per-shanten N] [--draws D] [--repeat R] [--seed S]

With the package installed (and the `mahjong` package, for the first table). Prints:

1. the median microseconds to score one complete hand: the native call alone, the package's
   `score` (notation read, result objects made) and the `mahjong` package's
   `HandCalculator.estimate_hand_value` on the same N seeded closed and open winning hands
   (default 5,000), with the ratios;
2. per shanten 1 to 4, the median milliseconds of `rank_discards` on seeded dealt 14-tile hands
   (default 20 per shanten, D draws, default 12) without a price and with a `Scoring` ranked by
   points, and their ratio; each hand's time is the least of R runs (default 5), each on a
   fresh Analyst, the two kinds of ranking taking turns;
3. how often the best discard by expected points differs from the best by the chance of
   winning at 1 to 3 shanten, with the two hands where it gains the most.

Only prints figures; nothing asserts on time.
"""

import argparse
import random
import statistics
import sys
import time

from machine import cpu_model

import morvel_analysis as ma
from morvel_analysis._outlook import score_hand


def winning_hands(rng, n):
    """Seeded complete hands: (concealed kinds, win kind, open melds as kind lists, tsumo, riichi)."""
    out = []
    while len(out) < n:
        counts = [0] * 34
        sets, melds = [], []
        opened = rng.random() < 0.4
        for i in range(4):
            if rng.random() < 0.6:
                k = rng.choice([k for k in range(27) if k % 9 <= 6])
                kinds = [k, k + 1, k + 2]
            else:
                kinds = [rng.randrange(34)] * 3
            (melds if opened and i < 2 else sets).append(kinds)
            for t in kinds:
                counts[t] += 1
        pair = rng.randrange(34)
        counts[pair] += 2
        if max(counts) > 4:
            continue
        concealed = [t for s in sets for t in s] + [pair, pair]
        out.append((concealed, rng.choice(concealed), melds, rng.random() < 0.5, not opened and rng.random() < 0.5))
    return out


def median_us(call, items, repeats=3):
    best = []
    for item in items:
        times = []
        for _ in range(repeats):
            start = time.perf_counter()
            call(item)
            times.append(time.perf_counter() - start)
        best.append(min(times))
    return statistics.median(best) * 1e6


def scoring_table(args):
    try:
        from mahjong.hand_calculating.hand import HandCalculator
        from mahjong.hand_calculating.hand_config import HandConfig, OptionalRules
        from mahjong.meld import Meld
    except ImportError:
        print("scoring one hand: the mahjong package is not installed (pip install mahjong); skipped")
        return
    rng = random.Random(args.seed)
    hands = winning_hands(rng, args.hands)
    rules = ma.ScoringRules()
    native_args, api_args, lib_args = [], [], []
    for concealed, win, melds, tsumo, riichi in hands:
        counts = [0] * 34
        for k in concealed:
            counts[k] += 1
        meld_texts = [ma.format_hand([m.count(k) for k in range(34)]) for m in melds]
        native_args.append((ma.format_hand(counts), ma.tile_name(win), meld_texts, (), tsumo, riichi, False, False,
                            False, False, False, False, "2z", "1z", "4m", "", 0, 0, rules))
        api_args.append((ma.format_hand(counts), ma.tile_name(win),
                         dict(melds=meld_texts, tsumo=tsumo, riichi=riichi, seat_wind="2z", dora="4m")))
        used = [0] * 34

        def take(k):
            used[k] += 1
            return 4 * k + used[k] - 1 + (k in (4, 13, 22))  # never the red copy

        meld_objects = []
        for m in melds:
            meld_objects.append(Meld(meld_type=Meld.CHI if m[0] != m[1] else Meld.PON, tiles=[take(k) for k in m],
                                     opened=True))
        tiles = [take(k) for k in concealed]
        win_id = next(t for t in tiles if t // 4 == win)
        config = HandConfig(is_tsumo=tsumo, is_riichi=riichi, player_wind=28, round_wind=27,
                            options=OptionalRules(has_open_tanyao=True, has_aka_dora=True))
        lib_args.append((tiles + [t for m in meld_objects for t in m.tiles], win_id, meld_objects or None, [12],
                         config))
    calculator = HandCalculator()

    def api(a):
        try:
            ma.score(a[0], a[1], **a[2])
        except ma.HandError:
            pass

    def native(a):
        try:
            score_hand(*a)
        except ValueError:
            pass

    native_us = median_us(native, native_args)
    api_us = median_us(api, api_args)
    lib_us = median_us(lambda a: calculator.estimate_hand_value(a[0], a[1], melds=a[2], dora_indicators=a[3],
                                                                config=a[4]), lib_args)
    print(f"scoring one complete hand, median of {len(hands)} seeded hands ({sum(1 for h in hands if h[2])} open):")
    print(f"  native score_hand   {native_us:8.2f} us   (the call the package's score makes)")
    print(f"  morvel_analysis.score {api_us:6.2f} us   (its Python share {(api_us - native_us) / api_us:.0%})")
    print(f"  mahjong package     {lib_us:8.2f} us   ({lib_us / native_us:.0f}x the native call, "
          f"{lib_us / api_us:.0f}x score)")


def dealt(seed, per_shanten, shantens):
    analyst = ma.Analyst()
    rng = random.Random(seed)
    hands = {s: [] for s in shantens}
    while any(len(v) < per_shanten for v in hands.values()):
        wall = [k for k in range(34) for _ in range(4)]
        rng.shuffle(wall)
        counts = [0] * 34
        for k in wall[:14]:
            counts[k] += 1
        dora = ma.tile_name(wall[14])
        s = analyst.shanten(counts)
        if s in hands and len(hands[s]) < per_shanten:
            hands[s].append((ma.format_hand(counts), dora))
    return hands


def ranking_table(args):
    hands = dealt(args.seed, args.per_shanten, (1, 2, 3, 4))
    from morvel_analysis.analysis import shared_tables
    tables = shared_tables()
    print(f"\nrank_discards, {args.per_shanten} dealt hands per shanten, {args.draws} draws, seat south, one dora, "
          ""
          f"the least of {args.repeat} runs each on a fresh Analyst (the hand new to its caches):")
    print(f"{'shanten':>7} {'win ms':>9} {'points ms':>10} {'points/win':>11}")
    differ = {}
    examples = []
    for s, items in hands.items():
        plain, priced = [], []
        for hand, dora in items:
            scoring = ma.Scoring(seat_wind="2z", dora=dora)
            runs_win, runs_points = [], []
            for _ in range(args.repeat):
                analyst = ma.Analyst(tables)
                start = time.perf_counter()
                by_win = analyst.rank_discards(hand, draws=args.draws, visible=dora)
                runs_win.append(time.perf_counter() - start)
                analyst = ma.Analyst(tables)
                start = time.perf_counter()
                by_points = analyst.rank_discards(hand, draws=args.draws, visible=dora, scoring=scoring,
                                                  order="points")
                runs_points.append(time.perf_counter() - start)
            plain.append(min(runs_win))
            priced.append(min(runs_points))
            if s <= 3 and by_win:
                differ.setdefault(s, []).append(by_win[0].tile != by_points[0].tile)
                if by_win[0].tile != by_points[0].tile:
                    tiles = {d.tile: d for d in by_points}
                    gain = by_points[0].outlook.expected_points[-1] / max(
                        tiles[by_win[0].tile].outlook.expected_points[-1], 1e-9)
                    examples.append((gain, hand, dora, by_win, by_points))
        a, b = statistics.median(plain) * 1e3, statistics.median(priced) * 1e3
        print(f"{s:>7} {a:>9.2f} {b:>10.2f} {b / a:>11.2f}")
    print("\nbest discard by expected points differs from the best by win chance:")
    for s, flags in differ.items():
        print(f"  {s} shanten: {sum(flags)} of {len(flags)} hands")
    # The two where ranking by points gains the most.
    for _, hand, dora, by_win, by_points in sorted(examples, key=lambda e: -e[0])[:2]:
        w, p = by_win[0], by_points[0]
        wp = {d.tile: d for d in by_points}
        print(f"  {hand} (dora indicator {dora}): by win {w.tile} (win {w.outlook.win[-1]:.3f}, "
              f"{wp[w.tile].outlook.expected_points[-1]:.0f} points expected); by points {p.tile} "
              f"(win {p.outlook.win[-1]:.3f}, {p.outlook.expected_points[-1]:.0f} points expected)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hands", type=int, default=5000)
    parser.add_argument("--per-shanten", type=int, default=20)
    parser.add_argument("--draws", type=int, default=12)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--seed", type=int, default=5)
    args = parser.parse_args()
    print(f"cpu: {cpu_model()}")
    scoring_table(args)
    ranking_table(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
