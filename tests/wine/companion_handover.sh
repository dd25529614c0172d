#!/usr/bin/env bash
# The companion hand-over over the real named pipe: kestrabar-companion.exe
# serves the pipe, the host program initialises the DLL, which hands its
# devices over, sends command messages, and goes back to Bluetooth when the
# companion closes the pipe. The companion's output shows the message bytes.
# Usage: companion_handover.sh WINE_RUN COMPANION_EXE HOST_EXE DLL LOG_DIR [SCENARIO]
# (SCENARIO: the host's scenario, companion by default.)
set -euo pipefail
wine_run=$1 companion=$2 host=$3 dll=$4 logs=$5 scenario=${6:-companion}
companion_log="$logs/$scenario.log"
: >"$companion_log"

# Two replies, then the companion closes the pipe and exits.
"$wine_run" "$companion" --battery 87 --close-after 2 --connections 1 >"$companion_log" 2>&1 &
companion_pid=$!
trap 'kill "$companion_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
  grep -q "companion : serving" "$companion_log" && break
  sleep 0.1
done

status=0
"$wine_run" "$host" "$scenario" "$dll" "$logs/$scenario-host.log" || status=1

passed=0
failed=0
expect() {
  if grep -qF -- "$1" "$companion_log"; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAIL: companion did not print: $1"; fi
}
expect "companion : client connected"
expect "-> reply 284|"
# RumbleChannel(150, 2.5, 4): 978|1|150|, byte 0x05, |2500, NUL.
expect "command rumble power 150 channel 0x05 (id 4) duration 2500 ms"
# KickChannel(7, 0): a kick of 7, then the kick of 0 that ends it.
expect "command kick power 7 channel 0x01 (id 0) duration none"
expect "command kick power 0 channel 0x01 (id 0) duration none"
expect "companion : closing the pipe"
echo "companion checks: $passed passed, $failed failed"
if ((failed != 0 || status != 0)); then
  echo "--- companion output ---"
  cat "$companion_log"
  exit 1
fi
