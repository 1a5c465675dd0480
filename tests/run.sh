#!/usr/bin/env bash
# The whole test suite. Installs what the tests need, builds and installs the package with
# warnings as errors, builds the C++ unit tests and the table generator, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg -s libgtest-dev >/dev/null 2>&1; then
  apt-get update -qq && apt-get install -y -qq libgtest-dev >/dev/null
fi
python3 -m pip install -q --disable-pip-version-check "pytest>=7" "hypothesis>=6"
python3 -m pip install -q --disable-pip-version-check . -C cmake.define.MORVEL_WERROR=ON

cmake -S . -B build/dev -DMORVEL_BUILD_EXTENSION=OFF -DMORVEL_BUILD_TESTS=ON \
  -DMORVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/dev -j "$(nproc)" >/dev/null
ctest --test-dir build/dev --output-on-failure

# -P keeps the checkout off sys.path, so the tests exercise the installed package.
MORVEL_MAKE_TABLES="$PWD/build/dev/make_tables" python3 -P -m pytest "$@"
