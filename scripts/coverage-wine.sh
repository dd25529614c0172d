#!/usr/bin/env bash
# Line coverage of the Windows backend under Wine: builds the mingw-coverage
# preset (MinGW GCC with --coverage), runs its Wine tests (tests/wine, the
# Bluetooth scenarios included) and prints the lines covered per file of
# src/platform/win32/bluetooth.cpp, src/platform/win32/sockets.cpp and
# src/bluetooth/*.cpp, as read by MinGW's gcov from the product DLL's data.
#   scripts/coverage-wine.sh [--min PERCENT]   fails when either Windows file is below PERCENT
#   KVR_COVERAGE_CTEST="-E wine\.bt\."          more ctest arguments (here: the suite without
#                                              the Bluetooth scenarios)
# The uncovered lines of the two Windows files are listed ("#####" in gcov's
# own files, kept in build/mingw-coverage/coverage/).
set -euo pipefail
cd "$(dirname "$0")/.."
min=""
[[ "${1:-}" == "--min" ]] && min=$2

build=build/mingw-coverage
cmake --preset mingw-coverage >/dev/null
cmake --build --preset mingw-coverage -j "${KVR_JOBS:-4}" >/dev/null
root=$PWD
find "$build" -name '*.gcda' -delete
# shellcheck disable=SC2086 # the extra arguments are words
ctest --preset mingw-coverage ${KVR_COVERAGE_CTEST:-} >"$build/coverage-ctest.log" 2>&1 ||
  { tail -n 30 "$build/coverage-ctest.log"; echo "coverage: some tests failed (above)"; }
out=$build/coverage
rm -rf "$out"
mkdir -p "$out"
sources=(src/platform/win32/bluetooth.cpp src/platform/win32/sockets.cpp src/bluetooth/*.cpp)
status=0
for source in "${sources[@]}"; do
  # The Windows files are the product DLL's own; the core is shared with
  # the simulator DLL, whose tests count too.
  objects=$build/CMakeFiles/kvr_core.dir
  [[ "$source" == src/platform/win32/* ]] && objects=$build/CMakeFiles/KestrabarVR_API_x64.dir
  data="$objects/$source.gcda"
  if [[ ! -f "$data" ]]; then
    echo "coverage: $source: no data (not run)"
    continue
  fi
  (cd "$out" && x86_64-w64-mingw32-gcov "$root/$data" >/dev/null 2>&1) || true
  report="$out/$(basename "$source").gcov"
  [[ -f "$report" ]] || { echo "coverage: $source: gcov wrote nothing"; continue; }
  read -r covered total < <(awk -F: '$1 ~ /[0-9#]/ { gsub(/ /, "", $1); t++; if ($1 !~ /#/ && $1 !~ /=/) c++ }
                                     END { print c + 0, t + 0 }' "$report")
  percent=$(awk -v c="$covered" -v t="$total" 'BEGIN { printf "%.1f", t ? 100 * c / t : 0 }')
  echo "coverage: $source: $covered of $total lines ($percent %)"
  if [[ "$source" == src/platform/win32/* ]]; then
    awk -F: '$1 ~ /#####/ { gsub(/ /, "", $2); printf "  not run: %s:%s:%s\n", FILENAME, $2, $3 }' "$report" |
      sed "s|$out/||"
    if [[ -n "$min" ]] && awk -v p="$percent" -v m="$min" 'BEGIN { exit !(p < m) }'; then
      echo "coverage: $source is below $min %"
      status=1
    fi
  fi
done
exit "$status"
