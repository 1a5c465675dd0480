#!/usr/bin/env bash
# The whole test suite. Installs what the tests need, builds and installs the package with
# warnings as errors, builds the table generator, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

python3 -m pip install -q --disable-pip-version-check "pytest>=7" "hypothesis>=6"
python3 -m pip install -q --disable-pip-version-check . -C cmake.define.MORVEL_WERROR=ON

cmake -S . -B build/tools -DMORVEL_BUILD_EXTENSION=OFF -DMORVEL_BUILD_TOOLS=ON \
  -DMORVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/tools --target make_tables >/dev/null

# -P keeps the checkout off sys.path, so the tests exercise the installed package.
MORVEL_MAKE_TABLES="$PWD/build/tools/make_tables" python3 -P -m pytest "$@"
