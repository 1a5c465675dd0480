#!/usr/bin/env bash
# The oldest compilers the core is kept building with, warnings as errors: GCC 11 and Clang 13,
# whose libraries have no std::expected, so the core's own stand-in is what they compile. Each
# builds the core and the C++ unit tests and runs them; then cross_check's answers on HANDS
# seeded hands (default 1000) are compared byte for byte with the default compiler's.
set -euo pipefail
cd "$(dirname "$0")/../.."
hands="${1:-1000}"
compilers=(g++-11 clang++-13)

. tests/build-tools.sh
need_packages g++-11:g++-11 clang++-13:clang-13 /usr/src/googletest:libgtest-dev
need_cmake

options=(-DMORVEL_BUILD_EXTENSION=OFF -DMORVEL_BUILD_TESTS=ON -DMORVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release
  -DMORVEL_GTEST_SOURCE=/usr/src/googletest)
cmake -S . -B build/dev -DMORVEL_BUILD_EXTENSION=OFF -DMORVEL_BUILD_TESTS=ON -DMORVEL_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/dev -j "$(nproc)" --target make_tables cross_check >/dev/null
out=build/oldest
mkdir -p "$out"
build/dev/make_tables "$out/payload.bin" >/dev/null
build/dev/tests/cpp/cross_check "$out/payload.bin" "$hands" >"$out/default.txt"

for cxx in "${compilers[@]}"; do
  dir=build/oldest-$cxx
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" >/dev/null
  ctest --test-dir "$dir" --output-on-failure
  "$dir/tests/cpp/cross_check" "$out/payload.bin" "$hands" >"$out/$cxx.txt"
  cmp "$out/default.txt" "$out/$cxx.txt"
  echo "$cxx: the C++ tests pass, and $hands hands' answers are the default compiler's, bit for bit"
done
