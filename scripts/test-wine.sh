#!/usr/bin/env bash
# Builds the Windows DLLs and tools with MinGW-w64 (preset mingw) and runs
# their tests under Wine (tests/wine). The Wine prefix lives in the build
# folder, so nothing outside it is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
echo "=== mingw: build"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
# The prefix's server persists between programs; it ends with the suite.
trap '[[ -x build/mingw/tests/wine/wine-run.sh ]] && build/mingw/tests/wine/wine-run.sh --stop' EXIT
echo "=== mingw: tests under Wine"
status=0
ctest --preset mingw || status=1

exit "$status"
