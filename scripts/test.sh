#!/usr/bin/env bash
# Builds the library and runs every test: plain, under ThreadSanitizer, and
# under AddressSanitizer with UndefinedBehaviorSanitizer, then the further
# suites (scripts/test-*.sh). Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
status=0
passed=0
failed=0
record() { if [[ "$1" -eq 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi; }
for preset in default tsan asan; do
  echo "=== ${preset}: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: tests"
  # The asan test preset sets ASAN_OPTIONS and UBSAN_OPTIONS, leak checking
  # on: what the library keeps for the life of the process (torn-down
  # managers, device records, the log and timer state) stays reachable, so
  # nothing needs suppressing.
  if [[ "$preset" == tsan ]]; then
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  fi
  rc=0
  ctest --preset "$preset" -j "$jobs" || rc=$?
  record "$rc"
done

# Further suites: each script builds and runs its own tests.
shopt -s nullglob
for suite in scripts/test-*.sh; do
  echo "=== ${suite}"
  rc=0
  bash "$suite" || rc=$?
  record "$rc"
done

# One line for the whole run: each ctest preset and each further suite.
echo "suites: ${passed} passed, ${failed} failed"
exit "$status"
