"""The kernel on synthetic payloads, against the table arithmetic written out in Python.

The kernel answers merges from composition tables when every merge of two and three blocks
fits in byte ids, and merges block vectors at each call otherwise. Four random classes always
fit (at most 174 ids); 255 distinct random classes never do (any new merged vector needs id
255, which means unpriced). Both kinds of payload must give the same answers as the
definitions, refusals included.
"""

import random

import pytest

import morvel_native

from support.payloads import HONOR_STATES, SUIT_STATES, block_indexes

UNPRICED = 255
TERMINAL_HONOR = {0, 8, 9, 17, 18, 26, *range(27, 34)}


def merge(a, b):
    out = [99] * 10
    for p1 in range(2):
        for k1 in range(5):
            for p2 in range(2 - p1):
                for k2 in range(5 - k1):
                    t = 5 * (p1 + p2) + k1 + k2
                    out[t] = min(out[t], a[5 * p1 + k1] + b[5 * p2 + k2])
    return out


class Tables:
    def __init__(self, rng, count, entry_bound, unpriced_percent):
        self.classes = [[rng.randrange(entry_bound) for _ in range(10)] for _ in range(count)]
        # Ids from random bytes through a translation table: 256 byte values mapped onto the
        # ids, about unpriced_percent of them onto 255.
        cut = 256 * unpriced_percent // 100 if count else 256
        ids = bytes([UNPRICED] * cut + [i % count for i in range(256 - cut)]) if count else bytes([UNPRICED] * 256)
        self.suit = rng.randbytes(SUIT_STATES).translate(ids)
        self.honor = rng.randbytes(HONOR_STATES).translate(ids)

    def payload(self):
        head = b"MSBT" + bytes([len(self.classes)]) + b"".join(bytes(v) for v in self.classes)
        return head + self.suit + self.honor

    def regular(self, counts, melds):
        """The regular form's shanten, or None when a block is unpriced."""
        i = block_indexes(counts)
        ids = [self.suit[i[0]], self.suit[i[1]], self.suit[i[2]], self.honor[i[3]]]
        if UNPRICED in ids:
            return None
        v = self.classes[ids[0]]
        for cid in ids[1:]:
            v = merge(v, self.classes[cid])
        return v[9 - melds] - 1

    def shanten(self, counts, melds):
        """The shanten or the refusal message; legal totals and counts only."""
        regular = self.regular(counts, melds)
        if regular is None:
            return "shanten tables do not price this block"
        if melds:
            return regular
        pairs = sum(c >= 2 for c in counts)
        kinds = sum(c >= 1 for c in counts)
        present = sum(counts[k] >= 1 for k in TERMINAL_HONOR)
        paired = any(counts[k] >= 2 for k in TERMINAL_HONOR)
        return min(regular, 6 - pairs + max(0, 7 - kinds), 13 - present - paired)

    def probe(self, counts, melds, delta):
        if self.regular(counts, melds) is None:
            return "shanten tables do not price this block"
        out = []
        for j in range(34):
            if not 0 <= counts[j] + delta <= 4:
                out.append(None)
                continue
            probed = list(counts)
            probed[j] += delta
            value = self.shanten(probed, melds)
            if isinstance(value, str):
                return value
            out.append(value)
        return out


def answer(call):
    try:
        return call()
    except ValueError as err:
        return str(err)


def hands(rng, count):
    for _ in range(count):
        melds = rng.randrange(5)
        tiles = 13 - 3 * melds + rng.randrange(2)
        counts = [0] * 34
        suit = 9 * rng.randrange(3)
        kinds = range(suit, suit + 9) if rng.random() < 0.1 else range(34)  # one suit fills a block
        while sum(counts) < tiles:
            k = rng.choice(kinds)
            if counts[k] < 4:
                counts[k] += 1
        yield counts, melds, 1 if tiles % 3 == 1 else -1


@pytest.mark.parametrize(
    "count, entry_bound, unpriced_percent",
    [
        pytest.param(4, 256, 3, id="four-classes-any-bytes"),
        pytest.param(4, 12, 0, id="four-classes-small-costs"),
        pytest.param(255, 256, 2, id="255-classes-any-bytes"),
        pytest.param(255, 110, 0, id="255-classes-near-the-cap"),
    ],
)
def test_kernel_matches_the_table_arithmetic(count, entry_bound, unpriced_percent):
    rng = random.Random(count * 1000 + entry_bound)
    tables = Tables(rng, count, entry_bound, unpriced_percent)
    kernel = morvel_native.ShantenKernel(tables.payload())
    values = 0
    for counts, melds, delta in hands(rng, 150):
        want = tables.shanten(counts, melds)
        assert answer(lambda: kernel.shanten_counts(counts, melds)) == want, (counts, melds)
        want_probe = tables.probe(counts, melds, delta)
        assert answer(lambda: kernel.probe_shantens(counts, melds, delta)) == want_probe, (counts, melds, delta)
        values += not isinstance(want_probe, str)
    assert values > 50  # the unpriced share leaves most probes answered
