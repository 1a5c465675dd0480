#!/usr/bin/env bash
# The whole test suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (no recovery: any report fails the run). The sanitized extension is installed into its own
# folder and put first on PYTHONPATH; a normal interpreter can only load it with the
# sanitizer runtimes preloaded. With MORVEL_NO_SIMD=1 the core is built without vector code
# (the kernel's plain loops, the curves' lane pairs as structs), so that is checked by the same
# tests.
set -euo pipefail
cd "$(dirname "$0")/.."
export PIP_ROOT_USER_ACTION=ignore  # CI runs as root; the warning is noise there

flavour=sanitized
plain=OFF
if [ -n "${MORVEL_NO_SIMD:-}" ]; then
  flavour=sanitized-plain
  plain=ON
fi

if ! dpkg -s libgtest-dev >/dev/null 2>&1; then
  apt-get update -qq && apt-get install -y -qq libgtest-dev >/dev/null
fi
python3 -m pip install -q --disable-pip-version-check "pytest>=7" "hypothesis>=6" "pytest-xdist>=3" abi3audit

site="$PWD/build/$flavour/site"
build="build/$flavour/wheel"
rm -rf "$site"
# One build for the extension, the C++ tests and the table generator, so the core is compiled
# once. Line tables (-g1) are all a sanitizer's stack trace reads, and a fraction of full debug
# information's compile time.
python3 -m pip install -q --disable-pip-version-check --no-deps --target "$site" . \
  -C cmake.define.MORVEL_SANITIZE=ON -C cmake.define.MORVEL_WERROR=ON \
  -C cmake.define.MORVEL_NO_SIMD=$plain -C cmake.define.MORVEL_BUILD_TESTS=ON \
  -C cmake.build-type=RelWithDebInfo -C "cmake.define.CMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -C build-dir="$build"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The C++ tests run the core alone, so LeakSanitizer checks it too.
ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" ctest --test-dir "$build" --output-on-failure
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=0"

# The interpreter itself is not instrumented and frees some memory only at exit, so leak
# checking stays with the leak tests; every other ASan and UBSan report aborts.
run() {
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
  MORVEL_SANITIZED=1 PYTHONPATH="$site" MORVEL_MAKE_TABLES="$PWD/$build/make_tables" \
    python3 -m pytest -p no:cacheprovider "$@"
}
# As in run.sh: the cores first, then the tests marked serial alone. A sanitized far-hand test
# can hold a gigabyte, so at most eight at once.
jobs=${MORVEL_TEST_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
parallel=0
run -n "$jobs" -m "not serial" "$@" || parallel=$?
serial=0
run -m serial "$@" || serial=$?
if [ "$parallel" = 5 ] && [ "$serial" = 5 ]; then exit 5; fi
for status in "$parallel" "$serial"; do
  if [ "$status" != 0 ] && [ "$status" != 5 ]; then exit "$status"; fi
done
