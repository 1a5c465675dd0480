"""Published 14-tile shanten vectors, checked against the kernel and the reference."""

import pathlib
from functools import lru_cache

import pytest

from reference import shanten_ref

DATA_DIR = pathlib.Path(__file__).resolve().parents[2] / "data" / "shanten"
VECTOR_FILES = ["p_normal_10000.txt", "p_hon_10000.txt", "p_tin_10000.txt", "p_koku_10000.txt"]
HANDS_PER_FILE = 10000
# The reference costs about a millisecond a hand, so it sees every REF_STRIDE-th line.
REF_STRIDE = 5


@lru_cache(maxsize=None)
def load_vectors(name):
    """[(counts, regular, thirteen_orphans, seven_pairs)] for one file."""
    rows = []
    for line in (DATA_DIR / name).read_text().splitlines():
        fields = [int(x) for x in line.split()]
        assert len(fields) == 17, line
        counts = [0] * 34
        for kind in fields[:14]:
            counts[kind] += 1
        assert max(counts) <= 4, line
        rows.append((counts, *fields[14:]))
    return rows


def _mismatch_report(bad):
    shown = "\n".join(repr(b) for b in bad[:10])
    return f"{len(bad)} mismatches, first ones:\n{shown}"


@pytest.mark.parametrize("name", VECTOR_FILES)
def test_vector_file_is_complete(name):
    assert len(load_vectors(name)) == HANDS_PER_FILE


@pytest.mark.parametrize("name", VECTOR_FILES)
def test_kernel_matches_published_shanten(kernel, name):
    bad = []
    for counts, regular, orphans, pairs in load_vectors(name):
        expected = min(regular, orphans, pairs)
        got = kernel.shanten_counts(counts, 0)
        if got != expected:
            bad.append((counts, expected, got))
    assert not bad, _mismatch_report(bad)


@pytest.mark.parametrize("name", VECTOR_FILES)
def test_reference_matches_published_forms(name):
    bad = []
    for i, (counts, regular, orphans, pairs) in enumerate(load_vectors(name)):
        got = (shanten_ref.thirteen_orphans(counts), shanten_ref.seven_pairs(counts))
        if got != (orphans, pairs):
            bad.append((counts, "orphans/pairs", (orphans, pairs), got))
        # The regular search is the slow part, so it sees a fixed sample.
        if i % REF_STRIDE == 0 and shanten_ref.regular(counts, 0) != regular:
            bad.append((counts, "regular", regular, shanten_ref.regular(counts, 0)))
    assert not bad, _mismatch_report(bad)
