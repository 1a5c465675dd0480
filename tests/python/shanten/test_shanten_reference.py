"""Kernel against the brute-force reference, plus hand-worked hands."""

import random
from collections import Counter

import pytest

from reference import shanten_ref

parse = shanten_ref.parse_hand
TERMINAL_HONOR = shanten_ref.TERMINAL_HONOR_KINDS
LEGAL_SIZES = [(m, size) for m in range(5) for size in (13 - 3 * m, 14 - 3 * m)]


# --- seeded random hands -----------------------------------------------------

def _wall(kinds):
    return [k for k in kinds for _ in range(4)]


def _deal(rng, wall, size):
    wall = list(wall)
    rng.shuffle(wall)
    counts = [0] * 34
    for k in wall[:size]:
        counts[k] += 1
    return counts


def _full_wall(rng, size):
    return _deal(rng, _wall(range(34)), size)


def _one_suit(rng, size):
    suit = rng.randrange(3) * 9
    kinds = list(range(suit, suit + 9))
    if rng.random() < 0.5:
        kinds += list(range(27, 34))
    return _deal(rng, _wall(kinds), size)


def _many_pairs(rng, size):
    counts = [0] * 34
    for k in rng.sample(range(34), size // 2):
        counts[k] = 2
    # Sometimes fold two pairs into a quad, which seven pairs counts once.
    if rng.random() < 0.3 and size >= 4:
        held = [k for k in range(34) if counts[k] == 2]
        a, b = rng.sample(held, 2)
        counts[a], counts[b] = 4, 0
    while sum(counts) < size:
        k = rng.randrange(34)
        if counts[k] < 4:
            counts[k] += 1
    return counts


def _terminal_heavy(rng, size):
    extra = rng.sample([k for k in range(34) if k not in TERMINAL_HONOR], 3)
    return _deal(rng, _wall(list(TERMINAL_HONOR) + extra), size)


def _near_orphans(rng, size):
    # Most terminal/honor kinds once, then random extras, so orphans is close.
    kinds = rng.sample(TERMINAL_HONOR, min(size, 13 - rng.randrange(3)))
    counts = [0] * 34
    for k in kinds:
        counts[k] = 1
    while sum(counts) < size:
        k = rng.choice(TERMINAL_HONOR) if rng.random() < 0.7 else rng.randrange(34)
        if counts[k] < 4:
            counts[k] += 1
    return counts


GENERATORS = {
    "wall": _full_wall,
    "one_suit": _one_suit,
    "many_pairs": _many_pairs,
    "terminal_heavy": _terminal_heavy,
    "near_orphans": _near_orphans,
}
HANDS_PER_CASE = 150


def _hands(gen_name, m, size):
    rng = random.Random(f"{gen_name}-{m}-{size}")
    return [GENERATORS[gen_name](rng, size) for _ in range(HANDS_PER_CASE)]


@pytest.mark.parametrize("m,size", LEGAL_SIZES)
@pytest.mark.parametrize("gen_name", sorted(GENERATORS))
def test_kernel_matches_reference_on_random_hands(kernel, gen_name, m, size):
    bad = []
    for counts in _hands(gen_name, m, size):
        assert sum(counts) == size
        expected = shanten_ref.shanten(counts, m)
        got = kernel.shanten_counts(counts, m)
        if got != expected:
            bad.append((counts, m, expected, got))
    assert not bad, f"{len(bad)} mismatches, first: {bad[:5]}"


def test_random_hands_reach_the_interesting_values():
    # Guards the generators: without low values and the special forms
    # winning, the comparison above would say little.
    values = Counter()
    special = Counter()
    for gen_name in GENERATORS:
        for m, size in LEGAL_SIZES:
            for counts in _hands(gen_name, m, size)[:40]:
                value = shanten_ref.shanten(counts, m)
                values[value] += 1
                if m == 0 and value < shanten_ref.regular(counts, 0):
                    if value == shanten_ref.seven_pairs(counts):
                        special["pairs", value] += 1
                    if value == shanten_ref.thirteen_orphans(counts):
                        special["orphans", value] += 1
    assert all(values[v] > 0 for v in range(-1, 5)), values
    for form in ("pairs", "orphans"):
        assert special[form, -1] + special[form, 0] > 0, special


# --- the reference itself, for melded hands the vectors do not cover ---------

@pytest.mark.parametrize("m,hands", [(4, 200), (3, 150), (2, 40), (1, 3)])
def test_reference_matches_exhaustive_enumeration(m, hands):
    rng = random.Random(f"enumerate-{m}")
    for i in range(hands):
        # Few kinds in play so the four-copy limit binds often.
        kinds = rng.sample(range(34), rng.choice((2, 3, 4, 34)))
        size = min(rng.choice((13 - 3 * m, 14 - 3 * m)), 4 * len(kinds))
        counts = _deal(rng, _wall(kinds), size)
        assert shanten_ref.regular(counts, m) == shanten_ref.regular_enumerated(counts, m), (counts, m)


# --- hand-worked hands ---------------------------------------------------------

KNOWN_HANDS = [
    # Four sets and a pair, nothing lacking.
    ("complete", "123m456p789s11122z", 0, -1),
    # One 2z short of the same shape.
    ("ready_13", "123m456p789s1112z", 0, 0),
    # 14 tiles, one wrong tile: swap 4z for 2z.
    ("ready_14", "123m456p789s11124z", 0, 0),
    ("seven_pairs_complete", "1133m5577p99s1122z", 0, -1),
    # Six pairs and a single; the pairs sit too far apart for sets.
    ("seven_pairs_ready", "1133m5577p99s112z", 0, 0),
    # A quad is one pair and one kind for seven pairs: 6 - 6 + 1 = 1; regular
    # needs three pairs raised to triplets (lacks 3, shanten 2).
    ("seven_pairs_quad", "1111m5577p99s1122z", 0, 1),
    ("thirteen_orphans_complete", "119m19p19s1234567z", 0, -1),
    # All thirteen kinds, no pair: 13 - 13 - 0.
    ("thirteen_orphans_ready_13_way", "19m19p19s1234567z", 0, 0),
    # Twelve kinds with a pair, 7z missing: 13 - 12 - 1.
    ("thirteen_orphans_ready_pair", "119m19p19s123456z", 0, 0),
    # No two tiles fit one set, so each of five target groups matches at most
    # one tile (regular 8); seven pairs 6 - 0 + 0 = 6, orphans 13 - 6 = 7.
    ("worst_spread", "147m258p369s1234z", 0, 6),
    # Honors have no runs: two honor triplets (lacks 4) and a pair (lacks 1).
    ("no_honor_runs", "123456m1234567z", 0, 4),
    # Runs stop at 9: 89m1p cannot be a set, so the set lacks one tile.
    ("no_run_across_suits", "89m1p55z", 3, 0),
    ("no_run_across_honors", "89s1z55p", 3, 0),
    ("four_melds_single", "5z", 4, 0),
    ("four_melds_pair", "55z", 4, -1),
    ("four_melds_two_singles", "1m9s", 4, 0),
    # Without the four-copy limit 111m + 11m would lack one (shanten 0); the
    # fifth 1m does not exist, so 111m plus a fresh pair or 11m + 123m lack two.
    ("four_copy_limit_three_melds", "1111m", 3, 1),
    # Same with the other three sets already held.
    ("four_copy_limit_concealed", "1111m234p567p789s", 0, 1),
    # The limit allows exactly four: 111m + 123m + 55z uses every 1m.
    ("four_copy_limit_all_four_used", "111123m55z", 2, -1),
    ("one_meld_complete", "123m456p789s11z", 1, -1),
    # Orphans does not apply with melds: eleven far-apart singles, each of the
    # four target groups matches at most one tile, lacks 7.
    ("one_meld_orphans_ignored", "19m19p19s12345z", 1, 6),
    ("two_melds_ready", "123m456p7z", 2, 0),
]


@pytest.mark.parametrize(
    "text,m,expected", [h[1:] for h in KNOWN_HANDS], ids=[h[0] for h in KNOWN_HANDS]
)
def test_known_hands(kernel, text, m, expected):
    counts = parse(text)
    assert sum(counts) in (13 - 3 * m, 14 - 3 * m)
    assert shanten_ref.shanten(counts, m) == expected
    assert kernel.shanten_counts(counts, m) == expected


# --- input handling --------------------------------------------------------------

@pytest.mark.parametrize("convert", [list, tuple, bytes, bytearray])
def test_counts_accept_any_sequence(kernel, convert):
    counts = parse("1133m5577p99s112z")
    assert kernel.shanten_counts(convert(counts), 0) == 0


@pytest.mark.parametrize("m,size", [(0, 12), (0, 15), (1, 12), (4, 0), (4, 3), (2, 14)])
def test_illegal_total_rejected(kernel, m, size):
    counts = _full_wall(random.Random(size), size)
    with pytest.raises(ValueError, match=f"a hand with {m} melds cannot have {size} concealed tiles"):
        kernel.shanten_counts(counts, m)


def test_fifth_copy_rejected(kernel):
    counts = parse("1111m234p567p789s")
    counts[0] = 5
    counts[10] = 0  # drop the 2p to keep the total legal so the copy check is the one that fires
    with pytest.raises(ValueError, match="counts beyond the four-copy radix belong to the pure path"):
        kernel.shanten_counts(counts, 0)


def test_total_checked_before_copies(kernel):
    counts = parse("1111m234p567p789s")
    counts[0] = 5  # 14 would be legal; make it 15
    counts[27] = 1
    with pytest.raises(ValueError, match="cannot have 15 concealed tiles"):
        kernel.shanten_counts(counts, 0)
