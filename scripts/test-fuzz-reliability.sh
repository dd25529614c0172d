#!/usr/bin/env bash
# Runs the libFuzzer targets of the outside byte streams (companion replies
# behind a valid code, a device's firmware answers and trigger lines, the
# names radios report, and the command-message builder) for a bounded time
# each, on a copy of their corpus. Any finding (crash, sanitizer report,
# leak, time-out) fails.
# KVR_FUZZ_SECONDS sets the time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${KVR_FUZZ_SECONDS:-30}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

export ASAN_OPTIONS="abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
findings="$root/build/fuzz/findings"
mkdir -p "$findings"
status=0
for target in pipe_reply_coded device_answer trigger_stream command_message device_name; do
  echo "=== fuzz_${target}: ${seconds} s"
  work=$(mktemp -d)
  cp "$root/fuzz/corpus/$target/"* "$work/"
  if ! (cd "$work" && "$root/build/fuzz/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/${target}-" "$work"); then
    echo "fuzz_${target}: finding, see $findings"
    status=1
  fi
  rm -rf "$work"
done
exit "$status"
