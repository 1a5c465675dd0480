"""Small synthetic table payloads, laid out byte for byte like the shipped file."""

SUIT_STATES = 5**9
HONOR_STATES = 5**7


def build(classes=(), suit=None, honor=None, default=255):
    """A payload with the given class vectors and per-index class ids.

    `suit` and `honor` map radix indexes to ids; every other index gets `default`.
    """
    suit_table = bytearray([default]) * SUIT_STATES
    honor_table = bytearray([default]) * HONOR_STATES
    for index, cid in (suit or {}).items():
        suit_table[index] = cid
    for index, cid in (honor or {}).items():
        honor_table[index] = cid
    head = b"MSBT" + bytes([len(classes)])
    return head + b"".join(bytes(v) for v in classes) + bytes(suit_table) + bytes(honor_table)


def radix(counts, first, size):
    return sum(counts[first + i] * 5**i for i in range(size))


def block_indexes(counts):
    return [radix(counts, 0, 9), radix(counts, 9, 9), radix(counts, 18, 9), radix(counts, 27, 7)]
