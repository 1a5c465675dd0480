"""probe_shantens: each entry is the shanten of the hand with one kind changed."""

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from reference import shanten_ref

parse = shanten_ref.parse_hand
TERMINAL_HONOR = list(shanten_ref.TERMINAL_HONOR_KINDS)
POOLS = {
    "all": list(range(34)),
    "one_suit": list(range(9)),
    "suit_and_honors": list(range(18, 34)),
    "terminal_honor": TERMINAL_HONOR,
}


def kind_index(text):
    return parse(text).index(1)


@st.composite
def probe_cases(draw):
    """(counts, melds, delta) whose probed total is legal."""
    m = draw(st.integers(0, 4))
    total = draw(st.sampled_from([13 - 3 * m, 14 - 3 * m]))
    # Mostly +-1, as callers use it; 0 and +-2 now and then.
    delta = draw(st.sampled_from([d for d in (-1, 1, -1, 1, 0, -2, 2) if total - d >= 0]))
    size = total - delta
    # Tiles from a wall over a narrow pool keep shanten low and quads common.
    pool = POOLS[draw(st.sampled_from(sorted(POOLS)))]
    wall = [k for k in pool for _ in range(4)]
    picks = draw(st.lists(st.integers(0, len(wall) - 1), min_size=size, max_size=size, unique=True))
    counts = [0] * 34
    for i in picks:
        counts[wall[i]] += 1
    return counts, m, delta


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(probe_cases())
def test_probe_matches_shanten_of_probed_hand(kernel, case):
    counts, m, delta = case
    out = kernel.probe_shantens(counts, m, delta)
    assert len(out) == 34
    for j in range(34):
        changed = counts[j] + delta
        if not 0 <= changed <= 4:
            assert out[j] is None, j
            continue
        probed = list(counts)
        probed[j] = changed
        assert out[j] == kernel.shanten_counts(probed, m), (j, probed)


def test_plus_one_skips_the_held_quad(kernel):
    out = kernel.probe_shantens(parse("1111m234p567p789s"), 0, 1)
    assert out[0] is None
    # Any other tile X makes 111m + three runs + a pair XX lacking one; it can
    # never complete, since that would need a fifth 1m.
    assert out[1:] == [0] * 33


def test_minus_one_from_complete_hand(kernel):
    counts = parse("123m456p789s11122z")
    out = kernel.probe_shantens(counts, 0, -1)
    for j in range(34):
        # Dropping any tile from a complete hand leaves it ready.
        assert out[j] == (0 if counts[j] else None), j


@pytest.mark.parametrize("text,m", [("1133m5577p99s112z", 0), ("119m19p19s123456z", 0),
                                    ("1111m234p567p789s5z", 0), ("123m456p7z", 2), ("5z", 4)])
def test_delta_zero_repeats_the_hand(kernel, text, m):
    counts = parse(text)
    expected = shanten_ref.shanten(counts, m)
    assert kernel.probe_shantens(counts, m, 0) == [expected] * 34


def test_six_pairs_single_completes_seven_pairs(kernel):
    counts = parse("1133m5577p99s112z")
    out = kernel.probe_shantens(counts, 0, 1)
    single = kind_index("2z")
    assert out[single] == -1
    # Any other tile leaves six pairs over seven or eight kinds: still ready.
    assert [v for j, v in enumerate(out) if j != single] == [0] * 33


def test_twelve_orphans_and_a_pair_complete_with_the_missing_kind(kernel):
    counts = parse("119m19p19s123456z")
    out = kernel.probe_shantens(counts, 0, 1)
    missing = kind_index("7z")
    assert out[missing] == -1
    # Anything else keeps twelve kinds and the pair: 13 - 12 - 1 = 0.
    assert [v for j, v in enumerate(out) if j != missing] == [0] * 33


# --- errors ---------------------------------------------------------------------

@pytest.mark.parametrize("size,m,delta", [(12, 0, 0), (14, 0, 1), (13, 0, -1), (12, 0, -1),
                                          (2, 4, 1), (0, 4, 0), (11, 1, 1), (13, 0, 2)])
def test_illegal_probed_total_rejected(kernel, size, m, delta):
    counts = [1] * size + [0] * (34 - size)
    total = size + delta
    assert total not in (13 - 3 * m, 14 - 3 * m)
    with pytest.raises(ValueError, match=f"a hand with {m} melds cannot have {total} concealed tiles"):
        kernel.probe_shantens(counts, m, delta)


def test_fifth_copy_rejected(kernel):
    counts = parse("1111m234p567p789s")
    counts[0] = 5
    counts[10] = 0  # total stays 13, probed 14 is legal
    with pytest.raises(ValueError, match="probe counts must not exceed four copies of a kind"):
        kernel.probe_shantens(counts, 0, 1)
