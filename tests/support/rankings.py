"""The ranking a loop over `solve` gives, shared by the tests that compare the ranker with it."""


def per_discard(kernel, solver, counts, melds, draws, visible, players=4, beam=None):
    """What the loop over `solve` gives: (kind, ready, win) per discard keeping the shanten,
    the curves as `float.hex`."""
    shanten = kernel.shanten_counts(counts, melds)
    out = []
    for kind, value in enumerate(kernel.probe_shantens(counts, melds, -1)):
        if value is None or value != shanten:
            continue
        rest, seen = list(counts), list(visible)
        rest[kind] -= 1
        seen[kind] += 1
        ready, win = solver.solve(rest, melds, draws, seen, player_count=players, beam=beam)
        out.append((kind, [x.hex() for x in ready], [x.hex() for x in win]))
    return out


def as_hex(ranked):
    return [(kind, [x.hex() for x in ready], [x.hex() for x in win]) for kind, ready, win in ranked]
