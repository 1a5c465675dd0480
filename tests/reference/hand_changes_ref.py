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

With a price, `points` plays for the points to expect: a completion worth 0 (no yaku) is no win
and is thrown back; each choice is the hand as it is first, then the kept hands in discard-kind
order, a later one only when its points are strictly higher.
"""

from functools import lru_cache

from .outlook_ref import kind_table

NUM_KINDS = 34


class Model:
    """The choices of the outlook with hand changes, for one start."""

    def __init__(self, kernel, counts, melds, visible, player_count, tegawari, shanten_down, extra):
        self.start = tuple(counts)
        self.table = kind_table(player_count)
        self.total = sum(4 - visible[k] - self.start[k] for k in self.table)
        self.visible = visible
        self.closed = melds == 0
        self.tegawari, self.shanten_down = tegawari, shanten_down
        self.kernel, self.melds = kernel, melds
        self._shanten = {}
        self.s0 = self.shanten(self.start)
        self.extra = extra
        self._choices = {}

    def shanten(self, hand):
        if hand not in self._shanten:
            self._shanten[hand] = self.kernel.shanten_counts(list(hand), self.melds)
        return self._shanten[hand]

    def beyond(self, hand):
        return sum(max(0, a - b) for a, b in zip(hand, self.start))

    def allowed(self, hand, riichi):
        return not riichi and self.beyond(hand) + self.shanten(hand) < self.s0 + self.extra

    def weight(self, hand, k):
        return max(0, 4 - self.visible[k] - hand[k])

    def choices(self, hand, riichi, k):
        """Each 13-tile hand (with its riichi flag) the player may keep after drawing k: the
        throw-back first, then the kept hands in discard-kind order."""
        key = hand, riichi, k
        if key not in self._choices:
            self._choices[key] = self._listed(hand, riichi, k)
        return self._choices[key]

    def _listed(self, hand, riichi, k):
        drawn = list(hand)
        drawn[k] += 1
        drawn = tuple(drawn)
        s13, s14 = self.shanten(hand), self.shanten(drawn)
        out = [(hand, riichi)]  # the throw-back
        down = self.shanten_down and self.allowed(drawn, riichi)
        free = (self.tegawari and self.allowed(hand, riichi)) or down
        for d in self.table:
            if drawn[d] == 0 or d == k:
                continue
            kept = list(drawn)
            kept[d] -= 1
            kept = tuple(kept)
            s = self.shanten(kept)
            # A closed hand kept ready by a discard that keeps its shanten declares riichi.
            declares = self.closed and s == 0 and s == s14
            if not free:
                # The straight road: keep a gain only.
                if s14 < s13 and s == s14:
                    out.append((kept, riichi or declares))
                continue
            if s == s14 or down:
                out.append((kept, riichi or declares))
        return out


def curves(kernel, counts, melds, max_draws, visible, player_count=4, tegawari=False, shanten_down=False,
           extra=1, closed=None):
    """(ready curve, win curve), each `max_draws + 1` floats, for a resting hand; `closed` says
    whether its melds are closed kans alone (by default, whether it has none)."""
    m = Model(kernel, counts, melds, visible, player_count, tegawari, shanten_down, extra)
    if closed is not None:
        m.closed = closed

    @lru_cache(maxsize=None)
    def value(hand, riichi, left, for_wins):
        if not for_wins and m.shanten(hand) <= 0:
            return 1.0
        if left == 0:
            return 0.0
        acc, listed = 0.0, 0
        for k in m.table:
            c = m.weight(hand, k)
            if c == 0:
                continue
            listed += c
            drawn = list(hand)
            drawn[k] += 1
            if m.shanten(tuple(drawn)) == -1:
                acc += c * (1.0 if for_wins else value(hand, riichi, left - 1, for_wins))
                continue
            acc += c * max(value(h, r, left - 1, for_wins) for h, r in m.choices(hand, riichi, k))
        acc += (m.total - listed) * value(hand, riichi, left - 1, for_wins)
        return acc / m.total

    return ([value(m.start, False, t, False) for t in range(max_draws + 1)],
            [value(m.start, False, t, True) for t in range(max_draws + 1)])


def points(kernel, counts, melds, max_draws, visible, worth, player_count=4, tegawari=False, shanten_down=False,
           extra=1, closed=None):
    """For 0 .. max_draws draws: (expected points of the play for points, its win chance, the
    best win chance). `worth(ready, kind)` prices a completion."""
    m = Model(kernel, counts, melds, visible, player_count, tegawari, shanten_down, extra)
    if closed is not None:
        m.closed = closed

    @lru_cache(maxsize=None)
    def value(hand, riichi, left):
        if left == 0:
            return 0.0, 0.0, 0.0
        own = value(hand, riichi, left - 1)
        expected = chance = best = 0.0
        listed = 0
        for k in m.table:
            c = m.weight(hand, k)
            if c == 0:
                continue
            drawn = list(hand)
            drawn[k] += 1
            if m.shanten(tuple(drawn)) == -1:
                w = worth(hand, k)
                if w == 0.0:
                    continue  # no yaku: thrown back
                expected += c * w
                chance += c
                best += c
                listed += c
                continue
            kept = [value(h, r, left - 1) for h, r in m.choices(hand, riichi, k)]
            by_points = kept[0]
            for v in kept[1:]:
                if v[0] > by_points[0]:
                    by_points = v
            expected += c * by_points[0]
            chance += c * by_points[1]
            best += c * max(v[2] for v in kept)
            listed += c
        stay = m.total - listed
        return ((expected + stay * own[0]) / m.total, (chance + stay * own[1]) / m.total,
                (best + stay * own[2]) / m.total)

    return [value(m.start, False, t) for t in range(max_draws + 1)]
