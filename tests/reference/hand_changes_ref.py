"""Deliberately plain reference of the outlook with hand changes: recursion over every draw and
every choice, for small draw counts.

The start is a resting hand; `s0` its shanten. A hand `h` may step off the straight road while
`d(h) + s(h) < s0 + extra`, where `d(h)` counts the tiles it holds beyond the start and `s(h)` is
its shanten (for 14 tiles, after its best discard), and never once it has declared riichi.

- Straight road (today's model): a drawn tile that completes the hand wins; one that lowers the
  shanten may be kept with a discard that keeps the gain, or thrown back; any other is thrown
  back.
- Tegawari (at a 13-tile hand where a step is allowed): any discard that keeps the 14-tile hand's
  shanten may follow any draw, the throw-back included.
- Shanten-down (at a 14-tile hand where a step is allowed): any held kind may be discarded.
- A closed hand that keeps a ready 13-tile hand by a discard that keeps its shanten declares
  riichi, and is fixed from then on (only wins or throw-backs); a throw-back declares nothing.

Each curve maximises its own quantity (being ready, having won) at every choice. The draws come
from the tiles the start does not see, as in the outlook: a hand's own copies are not drawn.
Shanten values come from a kernel object (`shanten_counts`, `probe_shantens`).
"""

from functools import lru_cache

from .outlook_ref import kind_table

NUM_KINDS = 34


def curves(kernel, counts, melds, max_draws, visible, player_count=4, tegawari=False, shanten_down=False,
           extra=1):
    """(ready curve, win curve), each `max_draws + 1` floats, for a resting hand."""
    start = tuple(counts)
    table = kind_table(player_count)
    total = sum(4 - visible[k] - start[k] for k in table)
    closed = melds == 0

    @lru_cache(maxsize=None)
    def shanten(hand):
        return kernel.shanten_counts(list(hand), melds)

    def beyond(hand):
        return sum(max(0, a - b) for a, b in zip(hand, start))

    s0 = shanten(start)

    def allowed(hand, riichi):
        return not riichi and beyond(hand) + shanten(hand) < s0 + extra

    def choices(hand, riichi, k):
        """Each 13-tile hand (with its riichi flag) the player may keep after drawing k."""
        drawn = list(hand)
        drawn[k] += 1
        drawn = tuple(drawn)
        s13, s14 = shanten(hand), shanten(drawn)
        out = {(hand, riichi)}  # the throw-back
        free = (tegawari and allowed(hand, riichi)) or (shanten_down and allowed(drawn, riichi))
        for d in table:
            if drawn[d] == 0 or d == k:
                continue
            kept = list(drawn)
            kept[d] -= 1
            kept = tuple(kept)
            s = shanten(kept)
            # A closed hand kept ready by a discard that keeps its shanten declares riichi.
            declares = closed and s == 0 and s == s14
            if not free:
                # The straight road: keep a gain only.
                if s14 < s13 and s == s14:
                    out.add((kept, riichi or declares))
                continue
            if s == s14 or (shanten_down and allowed(drawn, riichi)):
                out.add((kept, riichi or declares))
        return out

    @lru_cache(maxsize=None)
    def value(hand, riichi, left, for_wins):
        if not for_wins and shanten(hand) <= 0:
            return 1.0
        if left == 0:
            return 0.0
        acc, listed = 0.0, 0
        for k in table:
            c = max(0, 4 - visible[k] - hand[k])
            if c == 0:
                continue
            listed += c
            drawn = list(hand)
            drawn[k] += 1
            if shanten(tuple(drawn)) == -1:
                acc += c * (1.0 if for_wins else value(hand, riichi, left - 1, for_wins))
                continue
            acc += c * max(value(h, r, left - 1, for_wins) for h, r in choices(hand, riichi, k))
        acc += (total - listed) * value(hand, riichi, left - 1, for_wins)
        return acc / total

    return ([value(start, False, t, False) for t in range(max_draws + 1)],
            [value(start, False, t, True) for t in range(max_draws + 1)])
