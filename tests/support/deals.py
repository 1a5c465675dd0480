"""Seeded deals from a shuffled wall, shared by the tests that compare rankings."""


def dealt(rng, tiles, players):
    """`tiles` tiles dealt from the wall of `players` players, and up to eleven more seen."""
    kinds = [0] + list(range(8, 34)) if players == 3 else list(range(34))
    wall = [k for k in kinds for _ in range(4)]
    rng.shuffle(wall)
    counts = [0] * 34
    for k in wall[:tiles]:
        counts[k] += 1
    seen = [0] * 34
    for k in wall[tiles:tiles + rng.randrange(0, 12)]:
        seen[k] += 1
    return counts, seen
