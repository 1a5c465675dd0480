#!/usr/bin/env bash
# The core built other ways than the suite's, warnings as errors: by the oldest compilers kept,
# GCC 11 and Clang 13, whose libraries have no std::expected (so the core's own stand-in is what
# they compile), and by the default compiler with no vector code (MORVEL_NO_SIMD: the kernel's
# plain loops, the curves' pairs as structs). Each builds the core and the C++ unit tests and
# runs them; then cross_check's answers on HANDS seeded hands (default 1000) are compared byte
# for byte with the default build's. Builds the suite made for a compiler are used, not made again.
set -euo pipefail
cd "$(dirname "$0")/../.."
hands="${1:-1000}"
# name, compiler, options
variants=("g++-11|g++-11|" "clang++-13|clang++-13|" "no-simd|c++|-DMORVEL_NO_SIMD=ON")

. tests/build-tools.sh
need_packages g++-11:g++-11 clang++-13:clang-13 /usr/src/googletest:libgtest-dev
need_cmake

options=(-DMORVEL_BUILD_EXTENSION=OFF -DMORVEL_BUILD_TESTS=ON -DMORVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release)
# A build the suite made already (tests/run.sh, with CXX for another compiler) serves as it is:
# its C++ tests have run, and its programs answer here.
suite_build() { [ -x "$1/make_tables" ] && [ -x "$1/tests/cpp/cross_check" ]; }
default=build/dev
if ! suite_build "$default"; then
  default=build/variant-default
  cmake -S . -B "$default" "${options[@]}" >/dev/null
  cmake --build "$default" -j "$(nproc)" --target make_tables cross_check >/dev/null
fi
out=build/variants
mkdir -p "$out"
"$default/make_tables" "$out/payload.bin" >/dev/null
"$default/tests/cpp/cross_check" "$out/payload.bin" "$hands" >"$out/default.txt"

for variant in "${variants[@]}"; do
  IFS='|' read -r name cxx extra <<<"$variant"
  dir=build/dev-$cxx
  if [ -n "$extra" ] || ! suite_build "$dir"; then
    dir=build/variant-$name
    cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" "${options[@]}" -DMORVEL_GTEST_SOURCE=/usr/src/googletest \
      ${extra:+"$extra"} >/dev/null
    cmake --build "$dir" -j "$(nproc)" >/dev/null
    ctest --test-dir "$dir" --output-on-failure
  fi
  "$dir/tests/cpp/cross_check" "$out/payload.bin" "$hands" >"$out/$name.txt"
  cmp "$out/default.txt" "$out/$name.txt"
  echo "$name: the C++ tests pass, and $hands hands' answers are the default build's, bit for bit"
done
