import ctypes
import importlib
import inspect
import sys

import pytest

import morvel_native
from support.argtypes import Index, Seq

READY = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1] + [0] * 15 + [1] + [0] * 6  # 123456789m123p1z
COMPLETE = READY[:27] + [2] + READY[28:]
FIVE = [5, 1, 1, 1, 1, 1, 1, 1, 1] + [0] * 25  # 13 tiles, but five copies of 1m


def with_item(counts, kind, value):
    out = list(counts)
    out[kind] = value
    return out


# (call on a kernel, exception type, exact message or None where the wording is the binding's)
BAD_CALLS = [
    (lambda k: k.shanten_counts("0" * 34, 0), TypeError, None),
    (lambda k: k.shanten_counts(5, 0), TypeError, None),
    (lambda k: k.shanten_counts({0: 1}, 0), TypeError, None),
    (lambda k: k.shanten_counts(with_item(READY, 3, 1.0), 0), TypeError, None),
    (lambda k: k.shanten_counts(with_item(READY, 3, "1"), 0), TypeError, None),
    (lambda k: k.shanten_counts(with_item(READY, 3, 256), 0), OverflowError, None),
    (lambda k: k.shanten_counts(with_item(READY, 3, -1), 0), OverflowError, None),
    (lambda k: k.shanten_counts(with_item(READY, 3, 2**70), 0), OverflowError, None),
    (lambda k: k.shanten_counts(READY, 2**63), OverflowError, None),
    (lambda k: k.shanten_counts(READY, -(2**63) - 1), OverflowError, None),
    (lambda k: k.shanten_counts(READY, 0.0), TypeError, None),
    (lambda k: k.shanten_counts(READY, "0"), TypeError, None),
    (lambda k: k.shanten_counts(READY, None), TypeError, None),
    (lambda k: k.shanten_counts(READY), TypeError, None),
    (lambda k: k.shanten_counts(READY, 0, 0), TypeError, None),
    (lambda k: k.shanten_counts(READY, melds=0), TypeError, None),
    (lambda k: k.shanten_counts(READY, 0, num_melds=0), TypeError, None),
    (lambda k: k.shanten_counts(counts=READY, counts_=READY, num_melds=0), TypeError, None),
    (lambda k: k.probe_shantens(READY, 0, 1.0), TypeError, None),
    (lambda k: k.probe_shantens(READY, 0, 2**63), OverflowError, None),
    (lambda k: k.probe_shantens(READY, 0), TypeError, None),
    (lambda k: k.probe_shantens("x" * 34, 0, 1), TypeError, None),
    # Length comes after every conversion, and before the kernel's own checks.
    (lambda k: k.shanten_counts(READY[:33], 7), ValueError, "counts must have 34 entries, got 33"),
    (lambda k: k.shanten_counts(READY + [0], 0), ValueError, "counts must have 34 entries, got 35"),
    (lambda k: k.shanten_counts([], 0), ValueError, "counts must have 34 entries, got 0"),
    (lambda k: k.probe_shantens(READY[:33], 9, 5), ValueError, "counts must have 34 entries, got 33"),
    (lambda k: k.shanten_counts(READY, -1), ValueError, "melds must be zero to four, got -1"),
    (lambda k: k.shanten_counts(READY, 5), ValueError, "melds must be zero to four, got 5"),
    (lambda k: k.shanten_counts(READY, -(2**63)), ValueError,
     "melds must be zero to four, got -9223372036854775808"),
    (lambda k: k.shanten_counts(bytes(34), 0), ValueError,
     "a hand with 0 melds cannot have 0 concealed tiles"),
    (lambda k: k.shanten_counts(READY, 1), ValueError,
     "a hand with 1 melds cannot have 13 concealed tiles"),
    (lambda k: k.shanten_counts(FIVE, 0), ValueError,
     "counts beyond the four-copy radix belong to the pure path"),
    # A count of 5 with a wrong total reports the total first.
    (lambda k: k.shanten_counts(with_item(READY, 0, 6), 0), ValueError,
     "a hand with 0 melds cannot have 18 concealed tiles"),
    (lambda k: k.shanten_counts([255] * 34, 0), ValueError,
     "a hand with 0 melds cannot have 8670 concealed tiles"),
    (lambda k: k.probe_shantens(READY, 5, 1), ValueError, "melds must be zero to four, got 5"),
    (lambda k: k.probe_shantens(COMPLETE, 0, 1), ValueError,
     "a hand with 0 melds cannot have 15 concealed tiles"),
    (lambda k: k.probe_shantens(READY, 0, 2**63 - 1), ValueError,
     "a hand with 0 melds cannot have 9223372036854775820 concealed tiles"),
    (lambda k: k.probe_shantens(READY, 0, -(2**63)), ValueError,
     "a hand with 0 melds cannot have -9223372036854775795 concealed tiles"),
    (lambda k: k.probe_shantens(FIVE, 0, 1), ValueError,
     "probe counts must not exceed four copies of a kind"),
]


@pytest.mark.parametrize("call, kind, message", BAD_CALLS)
def test_bad_calls(kernel, call, kind, message):
    with pytest.raises(kind) as err:
        call(kernel)
    if message is not None:
        assert type(err.value) is kind
        assert str(err.value) == message
    # A refused call leaves the kernel as it was.
    assert kernel.shanten_counts(READY, 0) == 0


@pytest.mark.parametrize(
    "counts",
    [READY, tuple(READY), bytes(READY), bytearray(READY), Seq(READY), [Index(c) for c in READY],
     [bool(c) for c in READY]],
    ids=["list", "tuple", "bytes", "bytearray", "sequence", "index-items", "bool-items"],
)
def test_count_sequences_are_accepted_alike(kernel, counts):
    assert kernel.shanten_counts(counts, 0) == 0
    assert kernel.shanten_counts(counts=counts, num_melds=Index(0)) == 0
    assert kernel.probe_shantens(counts, 0, 1) == kernel.probe_shantens(READY, 0, 1)


def test_results_are_plain_python_values(kernel):
    assert type(kernel.shanten_counts(COMPLETE, 0)) is int
    assert kernel.shanten_counts(COMPLETE, 0) == -1
    probe = kernel.probe_shantens(num_melds=0, delta=1, counts=READY)
    assert type(probe) is list and len(probe) == 34
    assert all(v is None or type(v) is int for v in probe)


def test_constructor_binding(payload):
    for bad in (bytearray(payload), memoryview(payload), None, "MSBT"):
        with pytest.raises(TypeError):
            morvel_native.ShantenKernel(bad)
    with pytest.raises(TypeError):
        morvel_native.ShantenKernel()
    with pytest.raises(TypeError):
        morvel_native.ShantenKernel(payload, payload)
    with pytest.raises(TypeError):
        morvel_native.ShantenKernel(table=payload)
    with pytest.raises(TypeError):
        morvel_native.ShantenKernel(payload, payload=payload)

    class Blob(bytes):
        pass

    assert morvel_native.ShantenKernel(payload=Blob(payload)).shanten_counts(READY, 0) == 0


def test_receiver_must_be_a_kernel():
    with pytest.raises(TypeError):
        morvel_native.ShantenKernel.shanten_counts(object(), READY, 0)
    with pytest.raises(TypeError):
        morvel_native.ShantenKernel.probe_shantens(object(), READY, 0, 1)


def test_subclass_instances_work(payload):
    class Mine(morvel_native.ShantenKernel):
        pass

    assert Mine(payload).shanten_counts(READY, 0) == 0


def test_interface_texts():
    kernel_type = morvel_native.ShantenKernel
    assert kernel_type.__name__ == "ShantenKernel"
    assert kernel_type.__module__ == "morvel_native"
    assert str(inspect.signature(kernel_type)) == "(payload)"
    assert kernel_type.__doc__ == (
        "The table-driven shanten kernel, parsed from the shipped table payload.\n"
        "\n"
        "Construct it with the decompressed bytes of `shanten_blocks.bin`. Counts\n"
        "beyond four copies of a kind are refused with a `ValueError`; the caller\n"
        "routes those to the pure path."
    )
    assert kernel_type.shanten_counts.__text_signature__ == "($self, counts, num_melds)"
    assert kernel_type.shanten_counts.__doc__ == "The shanten of concealed counts given the meld count."
    assert kernel_type.probe_shantens.__text_signature__ == "($self, counts, num_melds, delta)"
    assert kernel_type.probe_shantens.__doc__ == (
        "The shanten after changing each kind's count by one tile, for every kind.")
    assert str(inspect.signature(kernel_type.shanten_counts)) == "(self, /, counts, num_melds)"
    own = [name for name in vars(kernel_type) if not name.startswith("__")]
    assert own == ["shanten_counts", "probe_shantens"]


def test_module_surface():
    assert morvel_native.__name__ == "morvel_native"
    assert morvel_native.__doc__ == ""
    public = sorted(name for name in vars(morvel_native) if not name.startswith("__"))
    assert public == ["OutlookSolver", "ShantenKernel"]
    assert list(vars(morvel_native)).index("ShantenKernel") < list(vars(morvel_native)).index("OutlookSolver")


def test_init_hands_out_the_same_module():
    init = ctypes.PyDLL(morvel_native.__file__).PyInit_morvel_native
    init.restype = ctypes.py_object
    assert init() is morvel_native
    saved = sys.modules.pop("morvel_native")
    try:
        assert importlib.import_module("morvel_native") is saved
    finally:
        sys.modules["morvel_native"] = saved
