"""The notation's fast scan against the character-by-character reference: the same tiles for
every text, and for every text refused the same exception with the same message."""

import random

import pytest

import morvel_analysis as ma
from morvel_analysis import notation

from reference import notation_ref as ref

SUITS = [("m", 0, 9), ("p", 9, 9), ("s", 18, 9), ("z", 27, 7)]


def outcome(parse, text):
    try:
        return "ok", parse(text)
    except Exception as e:  # the type and message are what is compared
        return type(e), str(e)


def written(rng, counts, reds=True):
    """`counts` in the notation as a person might type it: groups in any order and split, digits
    in any order, suit letters in either case, spaces here and there, some fives red."""
    groups = []
    for letter, base, size in SUITS:
        digits = [str(n + 1) for n in range(size) for _ in range(counts[base + n])]
        if reds and letter != "z" and "5" in digits and rng.random() < 0.5:
            digits[digits.index("5")] = rng.choice("0r")  # one red five a suit, either way written
        if letter == "z" and rng.random() < 0.2:
            letter = "h"
        rng.shuffle(digits)
        while digits:
            cut = rng.randint(1, len(digits))
            groups.append("".join(digits[:cut]) + (letter.upper() if rng.random() < 0.1 else letter))
            digits = digits[cut:]
    rng.shuffle(groups)
    return "".join(g + (" " * rng.randint(1, 2) if rng.random() < 0.2 else "") for g in groups)


def valid_texts(seed, n):
    rng = random.Random(seed)
    for _ in range(n):
        counts = [0] * 34
        for kind in rng.sample(range(34), rng.randint(0, 14)):
            counts[kind] = rng.randint(1, 4)
        yield written(rng, counts, reds=rng.random() < 0.5)


ALPHABET = "0123456789" * 3 + "mpszMPSZ" * 2 + "rrhH" + "  \t\n\u3000\u00a0x5\uff13\u00b3\u0661-R"


def invalid_texts(seed, n):
    """Mostly near misses of valid texts, some noise, some over four copies or very long."""
    rng = random.Random(seed)
    valid = list(valid_texts(seed + 1, n))
    for i, text in enumerate(valid):
        way = i % 6
        chars = list(text) or ["1"]
        if way == 0:
            chars.insert(rng.randrange(len(chars) + 1), rng.choice(ALPHABET))
        elif way == 1:
            del chars[rng.randrange(len(chars))]
        elif way == 2:
            chars[rng.randrange(len(chars))] = rng.choice(ALPHABET)
        elif way == 3:
            chars = [rng.choice(ALPHABET) for _ in range(rng.randint(1, 12))]
        elif way == 4:
            kind = rng.randrange(34)
            letter, base, _ = next(s for s in SUITS if s[1] <= kind < s[1] + s[2])
            chars += [str(kind - base + 1)] * rng.randint(3, 6) + [letter]
        else:
            chars = list(text * rng.randint(1, 30))
        yield "".join(chars)


# Edges the random texts may miss: whitespace of other kinds, red fives of every suit and of
# none, suit letters with nothing before them, long texts either side of the scan's limit.
EDGES = ["", " ", "\t", "m", "1", "11", "0", "0z", "8z", "9Z", "0m0p0s", "05m", "1m m", "1mm", "m1m", "1 m",
         "123m\t456p", "123m\u3000456p", "１m", "1m\u00a0", "11111m", "1111m1m", "44440m", "z1", "M1",
         "1" * 4 + "m" + " " * 250, " " * 251 + "1m", "1m" * 4 + " " * 247, "1m" * 4 + " " * 248,
         "123m456p789s1122z3m", "123M456P789S1122Z3M", "1Z2z", "406m 11z",
         # red fives written r, honors written h, and two red fives in a suit, refused
         "4r6m", "r", "rm", "rz", "rh", "1234567h", "11H", "00m", "0r5m", "0m0m", "0m0p0s0m", "R5m", "5rR"]


@pytest.mark.parametrize("seed", range(4))
def test_valid_texts_parse_as_the_reference_parses_them(seed):
    for text in valid_texts(seed, 500):
        expected = ref.parse_tiles(text)
        assert ma.parse_tiles(text) == expected, text
        assert ma.parse_hand(text) == list(expected.counts), text
        assert notation.text_counts(text) == bytes(expected.counts), text


@pytest.mark.parametrize("seed", range(4))
def test_other_texts_give_the_reference_outcome(seed):
    refused = 0
    for text in list(invalid_texts(100 + seed, 600)) + EDGES:
        expected = outcome(ref.parse_tiles, text)
        refused += expected[0] != "ok"
        assert outcome(ma.parse_tiles, text) == expected, text
        assert outcome(ma.parse_hand, text) == outcome(ref.parse_hand, text), text
        counts = expected if expected[0] != "ok" else ("ok", bytes(expected[1].counts))
        assert outcome(notation.text_counts, text) == counts, text
    assert refused > 300  # most near misses are refused, so messages are compared as well


class Shouting(str):
    """A str subclass that iterates its own way: the reference's loop sees what it yields."""

    def __iter__(self):
        return iter(self.upper())


@pytest.mark.parametrize("text", [Shouting("123m456p"), Shouting("123x"), ["1", "2", "m"], ("1", "z"),
                                  ["1", 2], 123, None, b"123m"])
def test_other_objects_give_the_reference_outcome(text):
    assert outcome(ma.parse_tiles, text) == outcome(ref.parse_tiles, text)
    assert outcome(ma.parse_hand, text) == outcome(ref.parse_hand, text)


@pytest.mark.parametrize("text, same_as", [
    ("4r6m", "406m"), ("r55s", "055s"), ("1234567h", "1234567z"), ("11H", "11z"), ("123M456P", "123m456p"),
])
def test_other_ways_to_write_a_tile_read_as_the_plain_ones(text, same_as):
    assert ma.parse_tiles(text) == ma.parse_tiles(same_as)
    assert ma.parse_hand(text) == ma.parse_hand(same_as)
    # Written back in the plain notation, it reads as it was given.
    assert ma.parse_tiles(ma.format_tiles(ma.parse_tiles(text))) == ma.parse_tiles(text)


@pytest.mark.parametrize("text, message", [
    ("00m", "2 red fives of m in '00m'; a suit has one"),
    ("0r5p", "2 red fives of p in '0r5p'; a suit has one"),
    ("rz", "rz is not a tile"),
    ("5Rm", "unknown character 'R' in '5Rm'; use the digits 0-9 (r or 0 for a red five) and m, p, s, z (or h)"),
    # The red five as some tools write it, after its letter.
    ("5mr", "'r' at the end of '5mr' has no suit letter; a red five is written 0 or r before its suit letter, "
            "as in 0m or 406m"),
    ("123m45", "the digits '45' at the end of '123m45' have no suit letter after them"),
])
def test_what_the_notation_refuses(text, message):
    for parse in (ma.parse_tiles, ma.parse_hand, notation.text_counts):
        with pytest.raises(ma.HandError) as caught:
            parse(text)
        assert str(caught.value) == message
