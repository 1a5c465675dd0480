"""Deliberately plain expected points that track red fives exactly.

The outlook's points curve prices each completion with the red fives it may have drawn as a
chance, taken from the start hand. Here a hand's state holds the red fives too: a five drawn is
red or plain by the unseen copies of each, a five discarded may be either, and every landing is
chosen knowing which it holds. Everything else is the outlook's model (the same graph of
shanten-lowering draws, draws from a fixed pool, landings chosen for the highest expected
worth), so the two differ by red tracking alone. Plain recursion over (hand, reds, draws left);
closed hands without melds only.
"""

from functools import lru_cache

from .outlook_ref import expand, kind_table

FIVES = {4: 0, 13: 1, 22: 2}


def expected_points(kernel, worth, counts, reds, visible, visible_red, max_draws, red_fives=(1, 1, 1),
                    player_count=4):
    """[(win chance, expected points)] for 0 .. max_draws draws.

    `worth(ready_counts, kind, complete_reds)` prices one completion whose red fives are known.
    """
    table = kind_table(player_count)
    outside = [0] * 34
    for k in table:
        outside[k] = 4 - visible[k]
    total = sum(outside[k] - counts[k] for k in table)
    red_outside = [red_fives[s] - visible_red[s] for s in range(3)]

    def draws_of(hand, held_red, k):
        """(drawn red, weight) of each copy kind k may be drawn as."""
        left = max(0, outside[k] - hand[k])
        if k not in FIVES:
            return [(False, left)]
        red = min(left, max(0, red_outside[FIVES[k]] - held_red[FIVES[k]]))
        return [(True, red), (False, left - red)]

    @lru_cache(maxsize=None)
    def value(hand, held_red, steps):
        """(expected worth, win chance) within `steps` draws."""
        if steps == 0:
            return 0.0, 0.0
        own = value(hand, held_red, steps - 1)
        wins, lands, _ = expand(kernel, hand, 0, player_count, None, True)
        worth_sum = chance_sum = 0.0
        listed = 0
        for k in wins:
            for red, weight in draws_of(hand, held_red, k):
                if weight == 0:
                    continue
                complete = list(held_red)
                if red:
                    complete[FIVES[k]] += 1
                worth_sum += weight * worth(hand, k, tuple(complete))
                chance_sum += weight
                listed += weight
        for k, hands in lands:
            for red, weight in draws_of(hand, held_red, k):
                if weight == 0:
                    continue
                after = list(held_red)
                if red:
                    after[FIVES[k]] += 1
                best = None
                for landing in hands:
                    d = next(i for i in range(34) if landing[i] < hand[i] + (i == k))
                    options = [tuple(after)]
                    if d in FIVES:
                        s = FIVES[d]
                        fives = hand[d] + (d == k)
                        options = []
                        if fives - after[s] > 0:  # a plain one to let go
                            options.append(tuple(after))
                        if after[s] > 0:
                            options.append(tuple(r - (i == s) for i, r in enumerate(after)))
                    for kept in options:
                        v = value(landing, kept, steps - 1)
                        if best is None or v[0] > best[0]:
                            best = v
                chosen = best if best is not None and best[0] > own[0] else own
                worth_sum += weight * chosen[0]
                chance_sum += weight * chosen[1]
                listed += weight
        stay = total - listed
        return (worth_sum + own[0] * stay) / total, (chance_sum + own[1] * stay) / total

    out = []
    for steps in range(max_draws + 1):
        worth_sum, chance = value(tuple(counts), tuple(reds), steps)
        out.append((chance, worth_sum))
    return out
