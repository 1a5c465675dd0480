"""Deliberately plain outlook solver reference: ready and win curves over draws.

A resting hand grows into a graph of the hands reachable by shanten-lowering
draws, each followed by a discard that keeps the gain; a backward value
iteration over that graph gives, per number of draws, the chance of being ready
and the chance of having won. The same graph lists the completions it wins with
(pricing entries); given a worth per entry, a second iteration gives the mean
worth of a win. No caches: results never depend on them.

Shanten values come from a kernel object (``shanten_counts``,
``probe_shantens``); kernel refusals surface as its ``ValueError`` unchanged.
Floating-point operations follow one fixed order, so that a native solver doing
the same arithmetic agrees to the last bit.
"""

NUM_KINDS = 34
U32 = 1 << 32


def kind_table(player_count):
    if player_count == 4:
        return list(range(34))
    if player_count == 3:
        return [0] + list(range(8, 34))
    raise ValueError(f"player count must be 3 or 4, got {player_count}")


def _with(hand, kind, delta):
    hand = list(hand)
    hand[kind] += delta
    return tuple(hand)


def acceptance(kernel, hand, melds, player_count, shanten):
    up = kernel.probe_shantens(list(hand), melds, +1)
    total = 0
    for e in kind_table(player_count):
        if hand[e] < 4 and up[e] is not None and up[e] < shanten:
            total += 4 - hand[e]
    return total


def landings(kernel, hand, drawn_kind, gained_shanten, melds, player_count, beam):
    down = kernel.probe_shantens(list(hand), melds, -1)
    scan = []
    for d in kind_table(player_count):
        if hand[d] == 0 or down[d] is None or d == drawn_kind or down[d] != gained_shanten:
            continue
        scan.append(_with(hand, d, -1))
    if beam is not None and len(scan) > beam:
        acc = [acceptance(kernel, h, melds, player_count, gained_shanten) for h in scan]
        # sorted() is stable, so equal acceptances keep scan order.
        order = sorted(range(len(scan)), key=lambda i: -acc[i])
        scan = [scan[i] for i in order[:beam]]
    return scan


def expand(kernel, counts, melds, player_count, beam, expandable):
    """(wins, landings, shanten); landings is [(drawn kind, [hand, ...]), ...]."""
    counts = tuple(counts)
    s = kernel.shanten_counts(list(counts), melds)
    up = kernel.probe_shantens(list(counts), melds, +1)
    wins, lands = [], []
    for k in kind_table(player_count):
        if counts[k] == 4:
            continue
        v = up[k]
        if v is None:
            raise AssertionError("an in-radix draw always has a probe value")
        if v == -1:
            wins.append(k)
            continue
        if not expandable or not v < s:
            continue
        hands = landings(kernel, _with(counts, k, +1), k, v, melds, player_count, beam)
        if hands:
            lands.append((k, hands))
    return wins, lands, s


def graph(kernel, counts, melds, player_count, max_draws, beam):
    """Breadth-first graph as a dict of four parallel lists.

    nodes: hand tuples; ready: bools; wins: kind lists;
    landings: [(drawn kind, [node id, ...]), ...] per node.
    """
    limit = max_draws % U32  # the native depth limit is unsigned 32-bit
    start = tuple(counts)
    ids = {start: 0}
    nodes, depth = [start], [0]
    ready, wins, lands = [], [], []
    i = 0
    while i < len(nodes):
        w, exp_lands, s = expand(kernel, nodes[i], melds, player_count, beam, depth[i] < limit)
        ready.append(s <= 0)
        wins.append(list(w))
        node_lands = []
        for k, hands in exp_lands:
            targets = []
            for h in hands:
                if h not in ids:
                    ids[h] = len(nodes)
                    nodes.append(h)
                    depth.append(depth[i] + 1)
                targets.append(ids[h])
            node_lands.append((k, targets))
        lands.append(node_lands)
        i += 1
    return {"nodes": nodes, "ready": ready, "wins": wins, "landings": lands}


def prepared(kernel, counts, melds, max_draws, visible, player_count=4, beam=None):
    """(graph, unseen rows, unseen_total) or ValueError."""
    if max_draws < 0:
        raise ValueError(f"max draws must not be negative, got {max_draws}")
    if beam is not None and beam == 0:
        raise ValueError("beam must be at least one, got 0")
    table = kind_table(player_count)
    g = graph(kernel, counts, melds, player_count, max_draws, beam)
    unseen = []
    for i, hand in enumerate(g["nodes"]):
        row = [0] * NUM_KINDS
        for k in table:
            if i == 0:
                if visible[k] + hand[k] >= 5:
                    raise ValueError(f"kind {k} has more copies visible and held than exist")
                row[k] = 4 - visible[k] - hand[k]
            else:
                row[k] = max(0, 4 - visible[k] - hand[k])
        unseen.append(row)
    total = sum(unseen[0])
    if total < max_draws:
        raise ValueError(
            f"only {total} tiles are unseen, fewer than the {max_draws} draws asked for"
        )
    return g, unseen, total


def curve(g, unseen, unseen_total, max_draws, for_wins):
    ready, wins, lands = g["ready"], g["wins"], g["landings"]
    n = len(ready)
    prev = [1.0 if (not for_wins and ready[i]) else 0.0 for i in range(n)]
    result = [prev[0]]
    if max_draws == 0:
        return result
    td = float(unseen_total)
    for _ in range(max_draws):
        nxt = [0.0] * n
        for i in range(n):
            if not for_wins and ready[i]:
                nxt[i] = 1.0
                continue
            t = prev[i]
            listed = 0
            acc = 0.0
            if for_wins:
                for k in wins[i]:
                    c = unseen[i][k]
                    listed += c
                    acc = acc + float(c)
            for k, targets in lands[i]:
                c = unseen[i][k]
                best = t
                for j in targets:
                    if prev[j] > best:
                        best = prev[j]
                listed += c
                acc = acc + float(c) * best
            stay = float(unseen_total - listed)
            nxt[i] = (acc + t * stay) / td
        prev = nxt
        result.append(prev[0])
    return result


def solve(kernel, counts, melds, max_draws, visible, player_count=4, beam=None):
    """(ready curve, win curve), each max_draws + 1 floats, or ValueError."""
    if len(counts) != NUM_KINDS:
        raise ValueError(f"counts must have {NUM_KINDS} entries, got {len(counts)}")
    if len(visible) != NUM_KINDS:
        raise ValueError(f"counts must have {NUM_KINDS} entries, got {len(visible)}")
    g, unseen, total = prepared(kernel, counts, melds, max_draws, visible, player_count, beam)
    return (
        curve(g, unseen, total, max_draws, False),
        curve(g, unseen, total, max_draws, True),
    )


# --- pricing: the completions a graph wins with, and the curve of their worths ------------

DEPTH_MAX = U32 - 1


def pricing_entries(kernel, counts, melds, depth, player_count=4, beam=None):
    """[(bytes of the node's 34 counts, winning kind), ...] in node order, then wins order."""
    if len(counts) != NUM_KINDS:
        raise ValueError(f"counts must have {NUM_KINDS} entries, got {len(counts)}")
    if depth < 0:
        raise ValueError(f"max draws must not be negative, got {depth}")
    if beam is not None and beam == 0:
        raise ValueError("beam must be at least one, got 0")
    # Unlike the curves, a depth past 32 bits saturates instead of wrapping.
    g = graph(kernel, counts, melds, player_count, min(depth, DEPTH_MAX), beam)
    return [(bytes(hand), k) for hand, kinds in zip(g["nodes"], g["wins"]) for k in kinds]


def _is_sequence(obj):
    # The sequence protocol as the interpreter checks it: an item slot, dicts excluded.
    return hasattr(type(obj), "__getitem__") and not isinstance(obj, dict)


def _as_double(item):
    # float() would also parse str and bytes; the binding takes numbers only.
    kind = type(item)
    if isinstance(item, float) or hasattr(kind, "__float__") or hasattr(kind, "__index__"):
        return float(item)
    raise TypeError(f"worth must be a real number, not {kind.__name__}")


def convert_worths(worths):
    if isinstance(worths, str) or not _is_sequence(worths):
        raise TypeError(f"worths must be a sequence, not {type(worths).__name__}")
    return [_as_double(w) for w in worths]


def split_worths(g, worths):
    """One list of worths per node, paired position by position with its wins."""
    per_node, taken = [], 0
    for kinds in g["wins"]:
        if taken + len(kinds) > len(worths):
            raise ValueError("fewer worths than the graph's pricing entries")
        per_node.append(worths[taken:taken + len(kinds)])
        taken += len(kinds)
    if taken < len(worths):
        raise ValueError("more worths than the graph's pricing entries")
    return per_node


def points_iteration(g, unseen, unseen_total, node_worths, max_draws):
    """Node 0's (expected worth, win chance) after each of max_draws draw steps."""
    wins, lands = g["wins"], g["landings"]
    n = len(wins)
    worth, chance = [0.0] * n, [0.0] * n
    td = float(unseen_total)
    out = []
    for _ in range(max_draws):
        new_worth, new_chance = [0.0] * n, [0.0] * n
        for i in range(n):
            u = unseen[i]
            listed = 0
            worth_sum = 0.0
            chance_sum = 0.0
            for k, w in zip(wins[i], node_worths[i]):
                c = u[k]
                listed += c
                chance_sum = chance_sum + float(c)
                worth_sum = worth_sum + w * float(c)
            for k, targets in lands[i]:
                c = u[k]
                best_worth, best_chance = worth[i], chance[i]
                for j in targets:
                    # Strictly greater: ties and NaN keep the node's own pair.
                    if worth[j] > best_worth:
                        best_worth, best_chance = worth[j], chance[j]
                listed += c
                chance_sum = chance_sum + float(c) * best_chance
                worth_sum = worth_sum + float(c) * best_worth
            stay = float(unseen_total - listed)
            new_worth[i] = (worth_sum + worth[i] * stay) / td
            new_chance[i] = (chance_sum + chance[i] * stay) / td
        worth, chance = new_worth, new_chance
        out.append((worth[0], chance[0]))
    return out


def points_curve(kernel, counts, melds, max_draws, visible, worths, player_count=4, beam=None):
    """max_draws + 1 floats: mean worth of the win among wins within s draws, or ValueError."""
    # Arguments are converted before any check runs.
    worths = convert_worths(worths)
    if len(counts) != NUM_KINDS:
        raise ValueError(f"counts must have {NUM_KINDS} entries, got {len(counts)}")
    if len(visible) != NUM_KINDS:
        raise ValueError(f"counts must have {NUM_KINDS} entries, got {len(visible)}")
    prep = prepared(kernel, counts, melds, max_draws, visible, player_count, beam)
    return points_of_prepared(prep, max_draws, worths)


def points_of_prepared(prep, max_draws, worths):
    """The points curve from prepared()'s result and converted worths."""
    g, unseen, total = prep
    node_worths = split_worths(g, worths)
    result = [0.0]
    for e, w in points_iteration(g, unseen, total, node_worths, max_draws):
        # A NaN chance is not zero: it divides and gives NaN.
        result.append(e / w if w != 0.0 else 0.0)
    return result
