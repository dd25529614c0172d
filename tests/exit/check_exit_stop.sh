#!/usr/bin/env bash
# Runs the exit child and checks that the last packet its device received
# is the rumble stop (2A B0 01 00).
set -euo pipefail
child=${1:?usage: check_exit_stop.sh CHILD}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
KESTRABAR_LOG=off "$child" "$out"
last=$(cat "$out")
if [[ "$last" != "2ab00100" ]]; then
  echo "last packet at exit: '${last}', expected 2ab00100"
  exit 1
fi
echo "last packet at exit: rumble stop"
