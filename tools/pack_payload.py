"""Compresses a generated `shanten_blocks.bin` into the file the companion package ships.

    cmake -S . -B build/tools -DMORVEL_BUILD_EXTENSION=OFF -DMORVEL_BUILD_TOOLS=ON
    cmake --build build/tools --target make_tables
    build/tools/make_tables /tmp/shanten_blocks.bin
    python3 tools/pack_payload.py /tmp/shanten_blocks.bin
"""

import lzma
import pathlib
import sys

SHIPPED = pathlib.Path(__file__).resolve().parent.parent / "src" / "morvel_analysis" / "shanten_blocks.bin.xz"


def main() -> int:
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} RAW_PAYLOAD", file=sys.stderr)
        return 2
    raw = pathlib.Path(sys.argv[1]).read_bytes()
    SHIPPED.write_bytes(lzma.compress(raw, format=lzma.FORMAT_XZ, preset=9 | lzma.PRESET_EXTREME))
    print(f"{SHIPPED}: {len(raw)} bytes packed into {SHIPPED.stat().st_size}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
