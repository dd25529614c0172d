#!/usr/bin/env bash
# Runs a command and checks its exit status and output.
# Usage: run_expect.sh STATUS PATTERN... -- COMMAND ARGS...
#   STATUS  0 for success, "fail" for any non-zero status
#   PATTERN fixed texts that the output (stdout and stderr) must contain
set -uo pipefail
want=$1
shift
patterns=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
  patterns+=("$1")
  shift
done
shift
output=$("$@" 2>&1)
status=$?
failed=0
if [[ "$want" == fail ]]; then
  ((status != 0)) || { echo "FAIL: expected a failure status, got 0"; failed=1; }
else
  ((status == want)) || { echo "FAIL: expected status $want, got $status"; failed=1; }
fi
for p in "${patterns[@]}"; do
  grep -qF -- "$p" <<<"$output" || { echo "FAIL: output lacks: $p"; failed=1; }
done
if ((failed)); then
  echo "--- output ---"
  echo "$output"
  exit 1
fi
