#!/usr/bin/env bash
# The companion for players on Windows: kestrabar.exe --simulate 2 companion
# under Wine holds two simulated devices and serves the named pipe; the host
# program (wine_host companion, on the product DLL) hands its devices over
# to it, its commands reach the companion's devices, and when the companion
# quits (the page's Quit button) they get the stop and the game goes back to
# Bluetooth.
# Usage: companion_app.sh WINE_RUN KESTRABAR_EXE HOST_EXE DLL LOG_DIR
set -euo pipefail
wine_run=$1 tool=$2 host=$3 dll=$4 logs=$5
log="$logs/companion-app.log"
: >"$log"
"$wine_run" "$tool" --simulate 2 companion >"$log" 2>&1 &
companion_pid=$!
trap 'kill "$companion_pid" 2>/dev/null || true' EXIT

failed=0
wait_for() {
  for _ in $(seq 1 600); do
    grep -qF -- "$1" "$log" && return 0
    sleep 0.1
  done
  echo "FAIL: the companion did not print: $1"
  failed=$((failed + 1))
  return 1
}

wait_for "KestrabarVR 0002 battery" || { cat "$log"; exit 1; }
"$wine_run" "$host" companion "$dll" "$logs/companion-app-host.log" &
host_pid=$!
# RumbleChannel(150, 2.5, 4): pistol1, where the companion has no device;
# KickChannel(7, 0): both devices get the kick and its end, once.
wait_for "RumbleChannel(150, 2.500, 4)"
wait_for "KickChannel(7, 0)"
wait_for "kick 0 on channel 0 (the end of the kick, sent with it)"
for device in "KestrabarVR 0001" "KestrabarVR 0002"; do
  wait_for "$device received 2A B0 00 07"
done

url=$(grep -o 'http://[^ ]*' "$log" | tr -d '\r' | head -n 1)
python3 - "$url" <<'PY'
import http.client
import sys
url = sys.argv[1]
address, token = url.split("/")[2], url.split("token=")[1]
connection = http.client.HTTPConnection(address, timeout=30)
connection.request("POST", "/api/quit", body="{}", headers={
    "Content-Type": "application/json", "Cookie": "kestrabar_token=" + token})
status = connection.getresponse().status
sys.exit(0 if status == 200 else 1)
PY
companion_status=0
wait "$companion_pid" || companion_status=$?
host_status=0
wait "$host_pid" || host_status=$?

quit_at=$(grep -n "companion : quitting" "$log" | head -n 1 | cut -d: -f1)
for device in "KestrabarVR 0001" "KestrabarVR 0002"; do
  if ! tail -n +"${quit_at:-1}" "$log" | grep -qF "$device received 2A B0 01 00"; then
    echo "FAIL: $device did not get the stop when the companion quit"
    failed=$((failed + 1))
  fi
done
wait_for "companion : stopped"
if ((companion_status != 0)); then echo "FAIL: the companion exited with $companion_status"; failed=$((failed + 1)); fi
if ((host_status != 0)); then echo "FAIL: the game's checks failed (back to Bluetooth included)"; failed=$((failed + 1)); fi
if ((failed != 0)); then
  echo "--- companion ---"
  cat "$log"
  exit 1
fi
echo "companion app under Wine: all checks passed"
