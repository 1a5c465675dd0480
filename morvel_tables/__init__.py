"""The shanten table payload that morvel_native's classes are built from.

    import morvel_native, morvel_tables
    kernel = morvel_native.ShantenKernel(morvel_tables.load_payload())
"""

import functools
import importlib.resources
import lzma

__all__ = ["PAYLOAD_RESOURCE", "load_payload"]

PAYLOAD_RESOURCE = "shanten_blocks.bin.xz"


@functools.cache
def load_payload() -> bytes:
    """The decompressed bytes of the shipped `shanten_blocks.bin`."""
    packed = importlib.resources.files(__name__).joinpath(PAYLOAD_RESOURCE).read_bytes()
    return lzma.decompress(packed, format=lzma.FORMAT_XZ)
