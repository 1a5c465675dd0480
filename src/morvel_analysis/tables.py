"""The shanten table payload that `morvel_native`'s classes are built from.

    import morvel_native
    from morvel_analysis import load_payload
    kernel = morvel_native.ShantenKernel(load_payload())
"""

from __future__ import annotations

import functools
import importlib.resources
import lzma

__all__ = ["PAYLOAD_RESOURCE", "load_payload"]

PAYLOAD_RESOURCE = "shanten_blocks.bin.xz"


@functools.cache
def load_payload() -> bytes:
    """The decompressed bytes of the shipped `shanten_blocks.bin`."""
    packed = importlib.resources.files(__package__).joinpath(PAYLOAD_RESOURCE).read_bytes()
    return lzma.decompress(packed, format=lzma.FORMAT_XZ)
