#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows target, and runs every test:
# the unit tests on both (Windows under Wine) and the end-to-end suite on both.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
cmake --preset linux
cmake --build --preset linux -j "$jobs"
cmake --preset windows
cmake --build --preset windows -j "$jobs"

# Wine programs started in parallel fail while the prefix is still being created, so it is
# prepared once before anything runs under Wine.
export WINEDEBUG=-all
wineboot -i >/dev/null 2>&1 || true
wineserver -w

ctest --preset linux -j "$jobs"
ctest --preset windows -j "$jobs"

# Debian's pytest belongs to Debian's python3, which may not be the first on PATH.
/usr/bin/python3 -m pytest -q tests/e2e
