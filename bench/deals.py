"""Seeded hands dealt from a shuffled wall, the same on every Python."""


def dealt_hand(rng, tiles):
    """The 34 counts of `tiles` tiles from a freshly shuffled wall, drawn with `rng`."""
    wall = [t // 4 for t in range(136)]
    # random.shuffle's algorithm may change between Pythons; random() may not. The backward
    # Fisher-Yates settles the wall's tail first, so its last `tiles` tiles are final after that
    # many swaps: the rest of the shuffle would not change the hand, only cost time.
    for i in range(len(wall) - 1, len(wall) - 1 - tiles, -1):
        j = int(rng.random() * (i + 1))
        wall[i], wall[j] = wall[j], wall[i]
    counts = [0] * 34
    for kind in wall[-tiles:]:
        counts[kind] += 1
    return counts


def notation(counts):
    """Digits then suit letter, e.g. 123m456p789s1122z."""
    out = []
    for s, letter in enumerate("mpsz"):
        kinds = range(27, 34) if letter == "z" else range(9 * s, 9 * s + 9)
        digits = "".join(str(k - kinds[0] + 1) * counts[k] for k in kinds)
        if digits:
            out.append(digits + letter)
    return "".join(out)
