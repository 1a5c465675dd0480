import pytest

import morvel_native

from support.payloads import HONOR_STATES, SUIT_STATES, block_indexes, build

MAGIC = "shanten table file lacks its magic prefix"
LENGTH = "shanten table file has the wrong length"
CLASS = "shanten table file names a vector class it does not store"
UNPRICED = "shanten tables do not price this block"

THREE = [bytes([i] * 10) for i in range(3)]
VALID_EMPTY = build()


def hand(*kinds):
    counts = [0] * 34
    for k in kinds:
        counts[k] += 1
    return counts


SEVEN_PAIRS = hand(0, 0, 4, 4, 10, 10, 15, 15, 20, 20, 28, 28, 33, 33)
ORPHANS = hand(0, 8, 9, 17, 18, 26, 27, 28, 29, 30, 31, 32, 33)


@pytest.mark.parametrize(
    "data, message",
    [
        pytest.param(b"", MAGIC, id="empty"),
        pytest.param(b"MSB", MAGIC, id="short"),
        pytest.param(b"MSBT", MAGIC, id="bare-magic"),  # not yet a length problem
        pytest.param(b"MSBX" + VALID_EMPTY[4:], MAGIC, id="wrong-magic"),
        pytest.param(b"msbt" + VALID_EMPTY[4:], MAGIC, id="lower-case-magic"),
        pytest.param(b"MSBT\x00", LENGTH, id="header-only"),
        pytest.param(VALID_EMPTY + b"\xff", LENGTH, id="one-byte-too-many"),
        pytest.param(VALID_EMPTY[:-1], LENGTH, id="one-byte-too-few"),
        pytest.param(b"MSBT\x01" + VALID_EMPTY[5:], LENGTH, id="class-not-carried"),
        pytest.param(build(THREE, suit={0: 3}), CLASS, id="suit-id-3-of-3"),
        pytest.param(build(THREE, suit={SUIT_STATES - 1: 7}), CLASS, id="last-suit-id"),
        pytest.param(build(THREE, honor={HONOR_STATES - 1: 3}), CLASS, id="last-honor-id"),
        pytest.param(build(THREE, default=3), CLASS, id="every-id-bad"),
        pytest.param(build((), suit={5: 0}), CLASS, id="id-0-of-none"),
    ],
)
def test_refused_payloads(data, message):
    with pytest.raises(ValueError) as err:
        morvel_native.ShantenKernel(data)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(VALID_EMPTY, id="no-classes"),
        pytest.param(build(THREE, suit={0: 0, 1: 1, 2: 2, 3: 255}, honor={0: 2, 1: 255}, default=1),
                     id="ids-0-1-2-255"),
        pytest.param(build([bytes([255] * 10), bytes(range(246, 256))], default=0),
                     id="any-class-bytes"),
        pytest.param(build([bytes([i] * 10) for i in range(255)], default=254), id="255-classes"),
    ],
)
def test_accepted_payloads(data):
    morvel_native.ShantenKernel(data)
    morvel_native.ShantenKernel(payload=data)


def test_empty_tables_price_nothing():
    kernel = morvel_native.ShantenKernel(VALID_EMPTY)
    for melds in range(5):
        counts = hand(*range(13 - 3 * melds))
        for call in (lambda: kernel.shanten_counts(counts, melds),
                     lambda: kernel.probe_shantens(counts, melds, 1)):
            with pytest.raises(ValueError) as err:
                call()
            assert str(err.value) == UNPRICED


def test_closed_forms_do_not_depend_on_tables():
    # Every class entry 200: block sums saturate, so the regular form is stuck at 99 - 1.
    kernel = morvel_native.ShantenKernel(build([bytes([200] * 10)], default=0))
    assert kernel.shanten_counts(SEVEN_PAIRS, 0) == -1
    assert kernel.shanten_counts(ORPHANS, 0) == 0
    assert kernel.shanten_counts(ORPHANS[:27] + [2] + ORPHANS[28:], 0) == -1
    assert kernel.shanten_counts(hand(*range(10)), 1) == 98
    probe = kernel.probe_shantens(ORPHANS, 0, 1)
    assert probe[33] == -1 and probe[1] == 0


def test_all_zero_tables_make_every_regular_hand_complete():
    kernel = morvel_native.ShantenKernel(build([bytes(10)], default=0))
    for melds in range(5):
        assert kernel.shanten_counts(hand(*range(13 - 3 * melds)), melds) == -1


def test_unpriced_probed_block_fails_the_whole_probe():
    counts = hand(0, 1, 2, 3, 4, 5, 6, 7, 8, 27, 27, 27, 28)
    indexes = block_indexes(counts)
    suit = {indexes[0]: 0, indexes[1]: 0, indexes[2]: 0}
    honor = {indexes[3]: 0}
    # Every probed block of kinds 0..8 is priced but the one of kind 4.
    for i in range(9):
        suit[indexes[0] + 5**i] = 0
    del suit[indexes[0] + 5**4]
    kernel = morvel_native.ShantenKernel(build([bytes(10)], suit=suit, honor=honor, default=255))
    assert kernel.shanten_counts(counts, 0) == -1
    with pytest.raises(ValueError) as err:
        kernel.probe_shantens(counts, 0, 1)
    assert str(err.value) == UNPRICED
