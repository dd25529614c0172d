#!/usr/bin/env bash
# The soak (tests/soak) under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer: every export from eight host threads while six
# simulated devices and a companion application misbehave. Any failed check
# or sanitizer report fails. The sanitizers' own bookkeeping grows with every
# thread the run starts, so the resident-memory bound is held strictly by a
# shorter run of the plain build. KVR_SOAK_SECONDS sets the real seconds per
# sanitizer run (default 60); further arguments go to kvr_soak.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${KVR_SOAK_SECONDS:-60}

status=0
for preset in default tsan asan; do
  run_seconds=$seconds
  limits=(--max-rss-growth-mb 2048)
  if [[ "$preset" == default ]]; then
    run_seconds=$(((seconds + 1) / 2))
    limits=()
  fi
  echo "=== soak, ${preset} build: ${run_seconds} s"
  cmake --preset "$preset" >/dev/null
  targets=(kvr_soak)
  [[ "$preset" == asan ]] && targets+=(kvr_leak_probe)
  cmake --build --preset "$preset" -j "$(nproc)" --target "${targets[@]}"
  if [[ "$preset" == tsan ]]; then
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  else
    # Torn-down managers are abandoned by design but stay reachable, so leak
    # checking is on.
    export ASAN_OPTIONS="abort_on_error=1 quarantine_size_mb=16 detect_leaks=1"
    export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
  fi
  if ! "build/${preset}/tests/soak/kvr_soak" --seconds "$run_seconds" "${limits[@]}" "$@"; then
    echo "soak under ${preset}: FAILED"
    status=1
  fi
  # The soak ends the library before it exits, so its leak check has nothing
  # live to race with; the probe shows the same options still report a leak.
  if [[ "$preset" == asan ]]; then
    probe=$(build/asan/tests/sanitizers/kvr_leak_probe 2>&1 || true)
    if grep -q "LeakSanitizer: detected memory leaks" <<<"$probe"; then
      echo "leak probe under the soak's options: leak reported"
    else
      echo "leak probe under the soak's options: no leak reported (leak checking is off): FAILED"
      status=1
    fi
  fi
done
exit "$status"
