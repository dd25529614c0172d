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
echo "=== mingw: tests under Wine"
status=0
ctest --preset mingw || status=1

# The prefix's server would linger for a few seconds after the last program.
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wineserver" ]] || wineserver=$(command -v wineserver64 || command -v wineserver || true)
if [[ -n "$wineserver" ]]; then
  WINEPREFIX="$PWD/build/mingw/wineprefix" "$wineserver" -k 2>/dev/null || true
fi
exit "$status"
