#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time on a copy
# of its corpus: the channel documents and "Channels.txt", companion replies
# (also behind a valid code), a device's firmware answers and trigger lines,
# the names radios report, the command-message builder and the companion's
# reader of those messages. Any finding
# (crash, sanitizer report, leak, time-out) fails.
# Prints one line per target; libFuzzer's own output goes to
# build/fuzz/logs/TARGET.log, and its tail is shown when a target fails.
# KVR_FUZZ_SECONDS sets the time per target (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${KVR_FUZZ_SECONDS:-40}

cmake --preset fuzz >/dev/null
logs="$root/build/fuzz/logs"
mkdir -p "$logs"
if ! cmake --build --preset fuzz -j "$(nproc)" >"$logs/build.log" 2>&1; then
  echo "fuzz build: FAILED, full output in $logs/build.log; its end:"
  tail -n 40 "$logs/build.log" | sed 's/^/    /'
  exit 1
fi

export ASAN_OPTIONS="abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
findings="$root/build/fuzz/findings"
mkdir -p "$findings"

# The value of one of libFuzzer's final "stat::NAME: VALUE" lines.
stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -n 1; }

status=0
targets=(init_channels forced_devices pipe_reply pipe_reply_coded device_answer trigger_stream
  command_message device_name companion_message)
for target in "${targets[@]}"; do
  log="$logs/$target.log"
  # A fresh directory: no "Channels.txt" of its own, and the inputs the
  # fuzzer adds stay out of the repository.
  work=$(mktemp -d)
  cp "$root/fuzz/corpus/$target/"* "$work/"
  seeds=$(find "$work" -type f | wc -l)
  dict=()
  [[ -f "$root/fuzz/$target.dict" ]] && dict=("-dict=$root/fuzz/$target.dict")
  if (cd "$work" && "$root/build/fuzz/fuzz/fuzz_$target" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/${target}-" "$work") >"$log" 2>&1; then
    runs=$(stat number_of_executed_units "$log")
    rate=$(stat average_exec_per_sec "$log")
    rss=$(stat peak_rss_mb "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    inputs=$(find "$work" -type f | wc -l)
    echo "fuzz_${target}: ok, ${seconds} s, ${runs:-?} runs (${rate:-?}/s), coverage ${coverage:-?}," \
      "corpus ${seeds} -> ${inputs} inputs, peak ${rss:-?} MB"
  else
    echo "fuzz_${target}: FAILED, inputs in $findings, full output in $log; its end:"
    tail -n 40 "$log" | sed 's/^/    /'
    status=1
  fi
  rm -rf "$work"
done
exit "$status"
