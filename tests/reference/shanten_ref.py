"""Deliberately simple shanten reference, written from the definition alone.

The regular form walks the 34 kinds in order and decides, at each kind, which
parts of the target shape sit there: runs starting here, a triplet, the pair.
Every target shape (multiset of sets plus one pair) is one such walk, so the
least cost over walks is the least over shapes. Walks are merged only when
they agree on everything that constrains the kinds still to come.
"""

from functools import lru_cache

NUM_KINDS = 34
HONOR_START = 27
TERMINAL_HONOR_KINDS = (0, 8, 9, 17, 18, 26, 27, 28, 29, 30, 31, 32, 33)
_INF = 1 << 30


def parse_hand(text):
    """'123m11z' -> 34 counts; digits take the suit letter that follows them."""
    offset = {"m": 0, "p": 9, "s": 18, "z": 27}
    counts = [0] * NUM_KINDS
    digits = []
    for ch in text.replace(" ", ""):
        if ch.isdigit():
            digits.append(int(ch))
        else:
            for d in digits:
                counts[offset[ch] + d - 1] += 1
            digits = []
    if digits or max(counts) > 4:
        raise ValueError(f"bad hand text {text!r}")
    return counts


def _check(counts, num_melds):
    counts = tuple(int(x) for x in counts)
    if len(counts) != NUM_KINDS:
        raise ValueError("expected 34 counts")
    if any(x < 0 or x > 4 for x in counts):
        raise ValueError("counts must be 0..4")
    if not 0 <= num_melds <= 4:
        raise ValueError("num_melds must be 0..4")
    return counts


def _can_start_run(k):
    return k < HONOR_START and k % 9 <= 6


@lru_cache(maxsize=None)
def _choices(a1, a2, sets_left, pair_left, can_run):
    """What the target may place at one kind, given runs still passing through.

    a1 = runs started one kind back (still need this kind and the next),
    a2 = runs started two kinds back (still need this kind only).
    Returns (tiles of this kind in the target, state for the next kind).
    """
    out = []
    # Three equal runs hold the same tiles as three triplets, so starting at
    # most two runs per kind still reaches every target multiset.
    for runs in range((min(sets_left, 2) if can_run else 0) + 1):
        for trip in (0, 1):
            if runs + trip > sets_left:
                break
            for pair in range(pair_left + 1):
                used = a1 + a2 + runs + 3 * trip + 2 * pair
                if used > 4:  # the target may hold at most four of a kind
                    break
                out.append((used, (runs, a1, sets_left - runs - trip, pair_left - pair)))
    return tuple(out)


def regular(counts, num_melds=0):
    """Fewest missing tiles for (4 - m) sets and a pair, minus one."""
    c = _check(counts, num_melds)
    states = {(0, 0, 4 - num_melds, 1): 0}  # state -> fewest missing tiles so far
    for k in range(NUM_KINDS):
        missing = tuple(max(0, used - c[k]) for used in range(5))
        nxt = {}
        for state, cost in states.items():
            for used, after in _choices(*state, _can_start_run(k)):
                new = cost + missing[used]
                if new < nxt.get(after, _INF):
                    nxt[after] = new
        states = nxt
    # Runs cannot start on 8 or 9, so none is left open after the last kind.
    return states[(0, 0, 0, 0)] - 1


def seven_pairs(counts):
    c = _check(counts, 0)
    pairs = sum(1 for x in c if x >= 2)
    kinds = sum(1 for x in c if x >= 1)
    return 6 - pairs + max(0, 7 - kinds)


def thirteen_orphans(counts):
    c = _check(counts, 0)
    present = sum(1 for k in TERMINAL_HONOR_KINDS if c[k] >= 1)
    paired = 1 if any(c[k] >= 2 for k in TERMINAL_HONOR_KINDS) else 0
    return 13 - present - paired


def shanten(counts, num_melds=0):
    value = regular(counts, num_melds)
    if num_melds == 0:
        value = min(value, seven_pairs(counts), thirteen_orphans(counts))
    return value


# --- exhaustive enumeration, only practical when few sets are needed ---------

def _all_sets():
    shapes = []
    for k in range(NUM_KINDS):
        t = [0] * NUM_KINDS
        t[k] = 3
        shapes.append(tuple(t))
    for k in range(HONOR_START):
        if _can_start_run(k):
            t = [0] * NUM_KINDS
            t[k] = t[k + 1] = t[k + 2] = 1
            shapes.append(tuple(t))
    return shapes


ALL_SETS = _all_sets()  # 34 triplets + 21 runs


@lru_cache(maxsize=None)
def _set_targets(num_sets):
    from itertools import combinations_with_replacement

    targets = set()
    for combo in combinations_with_replacement(ALL_SETS, num_sets):
        target = tuple(map(sum, zip(*combo))) if combo else (0,) * NUM_KINDS
        if max(target) <= 4:
            targets.add(target)
    return tuple(targets)


def regular_enumerated(counts, num_melds):
    """Same value as regular(), by listing every target shape outright."""
    c = _check(counts, num_melds)
    best = _INF
    for sets in _set_targets(4 - num_melds):
        base = sum(max(0, t - h) for t, h in zip(sets, c))
        for t, h in zip(sets, c):
            if t + 2 <= 4:  # the pair goes on this kind
                best = min(best, base - max(0, t - h) + max(0, t + 2 - h))
    return best - 1
