"""`Tables.regular_shanten`: the four-sets-and-a-pair form alone, against the reference's."""

import random

import pytest

from morvel_analysis.analysis import shared_tables
from reference import shanten_ref


def dealt(rng, tiles):
    wall = [k for k in range(34) for _ in range(4)]
    rng.shuffle(wall)
    counts = [0] * 34
    for k in wall[:tiles]:
        counts[k] += 1
    return counts


@pytest.mark.parametrize("melds", [0, 1, 2, 4])
def test_the_regular_form_is_the_references(melds):
    rng = random.Random(melds)
    tables = shared_tables()
    for _ in range(300):
        counts = dealt(rng, 14 - 3 * melds - rng.randrange(2))
        assert tables.regular_shanten(counts, melds) == shanten_ref.regular(counts, melds), counts
        # The whole shanten is the least of the forms.
        if melds == 0:
            assert tables.shanten_counts(counts, 0) == min(shanten_ref.regular(counts), shanten_ref.seven_pairs(counts),
                                                           shanten_ref.thirteen_orphans(counts))


def test_the_regular_form_refuses_as_the_shanten_does():
    tables = shared_tables()
    for counts, melds in (([1] * 13 + [0] * 21, 5), ([1] * 12 + [0] * 22, 0), ([1] * 13, 0)):
        with pytest.raises(ValueError) as whole:
            tables.shanten_counts(counts, melds)
        with pytest.raises(ValueError) as regular:
            tables.regular_shanten(counts, melds)
        assert str(regular.value) == str(whole.value)
