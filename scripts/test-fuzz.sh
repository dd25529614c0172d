#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time on a copy
# of its corpus: the channel documents and "Channels.txt", companion replies
# (also behind a valid code), a device's firmware answers and trigger lines,
# the names radios report, and the command-message builder. Any finding
# (crash, sanitizer report, leak, time-out) fails.
# KVR_FUZZ_SECONDS sets the time per target (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${KVR_FUZZ_SECONDS:-40}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

export ASAN_OPTIONS="abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
findings="$root/build/fuzz/findings"
mkdir -p "$findings"
status=0
targets=(init_channels forced_devices pipe_reply pipe_reply_coded device_answer trigger_stream
  command_message device_name)
for target in "${targets[@]}"; do
  echo "=== fuzz_${target}: ${seconds} s"
  # A fresh directory: no "Channels.txt" of its own, and the inputs the
  # fuzzer adds stay out of the repository.
  work=$(mktemp -d)
  cp "$root/fuzz/corpus/$target/"* "$work/"
  dict=()
  [[ -f "$root/fuzz/$target.dict" ]] && dict=("-dict=$root/fuzz/$target.dict")
  if ! (cd "$work" && "$root/build/fuzz/fuzz/fuzz_$target" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/${target}-" "$work"); then
    echo "fuzz_${target}: finding, see $findings"
    status=1
  fi
  rm -rf "$work"
done
exit "$status"
