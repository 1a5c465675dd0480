#!/usr/bin/env bash
# The whole test suite. Installs what the tests need, builds the wheel with warnings as errors
# and installs it, builds the C++ unit tests and the table generator, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
export PIP_ROOT_USER_ACTION=ignore  # CI runs as root; the warning is noise there

if ! dpkg -s libgtest-dev >/dev/null 2>&1; then
  apt-get update -qq && apt-get install -y -qq libgtest-dev >/dev/null
fi
python3 -m pip install -q --disable-pip-version-check "pytest>=7" "hypothesis>=6" abi3audit

rm -rf build/wheel
python3 -m pip wheel -q --disable-pip-version-check --no-deps -w build/wheel . \
  -C cmake.define.MORVEL_WERROR=ON
wheel=$(ls build/wheel/morvel_native-*.whl)
python3 -m pip install -q --disable-pip-version-check --no-deps --force-reinstall "$wheel"

cmake -S . -B build/dev -DMORVEL_BUILD_EXTENSION=OFF -DMORVEL_BUILD_TESTS=ON \
  -DMORVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/dev -j "$(nproc)" >/dev/null
ctest --test-dir build/dev --output-on-failure

# -P keeps the checkout off sys.path, so the tests exercise the installed package.
MORVEL_WHEEL="$PWD/$wheel" MORVEL_MAKE_TABLES="$PWD/build/dev/make_tables" \
  python3 -P -m pytest "$@"
