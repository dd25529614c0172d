#!/usr/bin/env bash
# The OpenXR layer's tests (tests/openxr, label "openxr"): the layer through
# Debian's OpenXR loader, our headless runtime and the core validation
# layer, in the plain, ThreadSanitizer and AddressSanitizer builds; then the
# Windows build of the layer, the headless runtime and the test application
# under Wine (tests/wine/openxr). The presets of scripts/test.sh leave the
# label to this script.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KVR_JOBS:-$(nproc)}  # KVR_JOBS: fewer on a shared machine
status=0
for preset in default tsan asan; do
  echo "=== openxr: ${preset}"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target kvr_openxr_tests
  if [[ "$preset" == tsan ]]; then
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  else
    export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
  fi
  # Debian's loader leaks a few records of its own (tests/openxr/lsan.supp).
  export LSAN_OPTIONS="suppressions=$PWD/tests/openxr/lsan.supp"
  ctest --test-dir "build/$preset" -L openxr -j "$jobs" --output-on-failure || status=1
done
unset LSAN_OPTIONS

# Windows: the layer DLL, the headless runtime DLL and the test application with
# MinGW-w64, the OpenXR loader built from Debian's OpenXR source package
# (tests/openxr/windows.cmake), run under Wine in the build's prefix.
echo "=== openxr: mingw under Wine"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
cmake --build --preset mingw -j "$jobs" --target kvr_xr_app kestrabar_xr_runtime
# The prefix's server persists between programs; it ends with the suite.
trap '[[ -x build/mingw/tests/wine/wine-run.sh ]] && build/mingw/tests/wine/wine-run.sh --stop' EXIT
tests=$(ctest --test-dir build/mingw -L openxr -N | sed -n 's/^Total Tests: //p')
if [[ "${tests:-0}" -eq 0 ]]; then
  echo "openxr: no Windows tests registered (see the mingw configure step's warnings)"
  status=1
fi
ctest --test-dir build/mingw -L openxr --output-on-failure || status=1
exit "$status"
