#!/usr/bin/env bash
# The C++ core and its unit tests cross-built for aarch64, by Debian's cross compiler and by
# Clang 19 on its libraries, and run under qemu-user (the kernel's NEON and plain paths); then
# the payload the aarch64 generator writes, and every answer cross_check gives on HANDS seeded
# hands (default 1000) on each of the two paths, compared byte for byte with this machine's
# own build.
set -euo pipefail
cd "$(dirname "$0")/../.."
hands="${1:-1000}"

. tests/build-tools.sh
need_packages aarch64-linux-gnu-g++:g++-aarch64-linux-gnu qemu-aarch64:qemu-user clang++-19:clang-19 \
  /usr/src/googletest:libgtest-dev
need_cmake

options=(-DMORVEL_BUILD_EXTENSION=OFF -DMORVEL_BUILD_TESTS=ON -DMORVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release)
# This machine's build: the suite's (tests/run.sh) where it made one, else one of its own.
native=build/dev
if ! [ -x "$native/make_tables" ] || ! [ -x "$native/tests/cpp/cross_check" ]; then
  native=build/variant-default
  cmake -S . -B "$native" "${options[@]}" >/dev/null
  cmake --build "$native" -j "$(nproc)" --target make_tables cross_check >/dev/null
fi
out=build/aarch64/compare
mkdir -p "$out"
"$native/make_tables" "$out/x86_64.bin" >/dev/null
"$native/tests/cpp/cross_check" "$out/x86_64.bin" "$hands" >"$out/x86_64.txt"
for toolchain in aarch64-linux-gnu aarch64-linux-gnu-clang; do
  dir=build/$([ "$toolchain" = aarch64-linux-gnu ] && echo aarch64 || echo aarch64-clang)
  cmake -S . -B "$dir" --toolchain "cmake/$toolchain.cmake" "${options[@]}" \
    -DMORVEL_GTEST_SOURCE=/usr/src/googletest >/dev/null
  cmake --build "$dir" -j "$(nproc)" >/dev/null
  ctest --test-dir "$dir" --output-on-failure
  cmp "$dir/tests/cpp/shanten_blocks.bin" "$out/x86_64.bin"
  for path in neon plain; do
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$dir/tests/cpp/cross_check" "$out/x86_64.bin" "$hands" "$path" \
      >"$out/$toolchain-$path.txt"
    cmp "$out/x86_64.txt" "$out/$toolchain-$path.txt"
  done
  echo "aarch64 ($toolchain): the payload, and $hands hands' shanten, probes, curves, rankings and points on the NEON and plain paths, are x86-64's, bit for bit"
done
