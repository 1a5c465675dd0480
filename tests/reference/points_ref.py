"""Deliberately plain expected points: every draw, every choice, every completion scored.

The outlook's model, written from scratch as a recursion over (hand, draws left): each draw is
one of the tiles unseen from the start (a pool that does not shrink), weighed by the copies
neither visible nor held; a draw that completes the hand is a win worth its score, unless it
scores nothing (no yaku), which is no win and changes nothing; a draw that lowers the shanten
may be kept, with any discard that keeps the gain, or thrown back; every other draw is thrown
back. The play for points chooses by expected points (the hand as it is first, then the
discards in kind order, a later one only when strictly better); the play for the win by the
chance of having won. A completion's worth is the mean of `score()` over every ura indicator
the tiles unseen once the hand is complete could give (every set of them, as many as the dora
indicators, drawn without replacement), riichi taken by a closed hand; no red fives.
"""

import itertools
from functools import lru_cache

import morvel_analysis as ma
from morvel_analysis import HandError

KINDS = 34


def in_play(players):
    return [k for k in range(KINDS) if players == 4 or not 1 <= k <= 7]


def completion_worth(ready, kind, visible, melds, seat, dora, riichi, players):
    """The expected points of drawing `kind` to the ready hand `ready`, won by self-draw: the
    mean over every choice of ura indicators of `score()`'s points, 0 for a hand without a
    yaku. `visible` are the start's visible tiles (the melds' and the indicators among them)."""
    complete = list(ready)
    complete[kind] += 1
    text, win = ma.format_hand(complete), ma.tile_name(kind)
    rules = ma.ScoringRules(red_fives=(0, 0, 0), players=players)
    options = dict(melds=list(melds), tsumo=True, seat_wind=seat, dora=dora, rules=rules)
    try:
        ma.score(text, win, **options)
    except HandError as e:
        if "no yaku" in str(e):
            return 0.0
        raise
    if not riichi:
        return float(ma.score(text, win, **options).points)
    pool = [k for k in in_play(players) for _ in range(max(0, 4 - visible[k] - complete[k]))]
    indicators = max(1, len(ma.parse_tiles(dora))) if dora else 1
    total, ways = 0.0, 0
    for chosen in itertools.combinations(range(len(pool)), indicators):
        ura = "".join(ma.tile_name(pool[i]) for i in chosen)
        total += ma.score(text, win, riichi=True, ura=ura, **options).points
        ways += 1
    return total / ways


def curves(kernel, hand, visible, draws, worth, melds=0, players=4):
    """For 0 .. draws draws: (expected points of the play for points, its win chance, the win
    chance of the play for the win). `worth(ready, kind)` prices a completion."""
    kinds = in_play(players)
    outside = [0] * KINDS
    for k in kinds:
        outside[k] = 4 - visible[k]
    total = sum(outside[k] - hand[k] for k in kinds)

    def shanten(h):
        return kernel.shanten_counts(list(h), melds)

    @lru_cache(maxsize=None)
    def value(h, steps):
        """(expected points, their play's win chance, the best win chance) within `steps`."""
        if steps == 0:
            return 0.0, 0.0, 0.0
        own = value(h, steps - 1)
        s = shanten(h)
        points = chance = best = 0.0
        listed = 0
        for k in kinds:
            weight = max(0, outside[k] - h[k])
            if weight == 0 or h[k] == 4:
                continue
            drawn = list(h)
            drawn[k] += 1
            after = shanten(drawn)
            if after == -1:
                w = worth(h, k)
                if w == 0.0:
                    continue  # no yaku: thrown back like any other draw
                points += weight * w
                chance += weight
                best += weight
                listed += weight
            elif after < s:
                kept = [value(h, steps - 1)]
                for d in range(KINDS):
                    if drawn[d] and d != k:
                        left = list(drawn)
                        left[d] -= 1
                        if shanten(left) == s - 1:
                            kept.append(value(tuple(left), steps - 1))
                by_points = kept[0]
                for v in kept[1:]:
                    if v[0] > by_points[0]:
                        by_points = v
                points += weight * by_points[0]
                chance += weight * by_points[1]
                best += weight * max(v[2] for v in kept)
                listed += weight
        stay = total - listed
        return ((points + stay * own[0]) / total, (chance + stay * own[1]) / total, (best + stay * own[2]) / total)

    start = tuple(hand)
    return [value(start, s) for s in range(draws + 1)]
