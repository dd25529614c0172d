#!/usr/bin/env bash
# Checks the export and import tables of the Windows DLLs with objdump -p:
# the product exports exactly its 29 names and the extension set, the simulator build those and its
# KestrabarSim* control exports, and both import only Windows' own DLLs
# (bthprops.cpl not among them).
# Usage: check_exports.sh OBJDUMP PRODUCT_DLL [SIM_DLL]
set -euo pipefail
objdump=$1
product=$2
sim=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
sim_header="$here/../../include/KestrabarVR_Sim.h"

expected_product="AddToChannel ClearChannel GetBatteryLevel GetDevices GetFirstDevice InitAsync
InitChannels InitPersonalized InitPistol InitRifle Kick KickChannel ListChannels
ListConnectedKestrabar RemoveFromChannel ResearchOnce Rumble RumbleChannel SetActive
SetChannelAutoFilling Shot ShotChannel StopUpdateMode TempoToKickPower TestDevice
TryFirmwareUpdate TrySendParam cancelTrigger initTrigger KestrabarGetDevices KestrabarGetStatus
KestrabarPollEvent KestrabarSetLogCallback KestrabarSetLogHandler KestrabarShutdown KestrabarVersion"

# Windows' own DLLs (and the API sets that stand for them). Not bthprops.cpl:
# it is loaded at run time from the system folder, never imported.
allowed_imports='^(kernel32\.dll|msvcrt\.dll|advapi32\.dll|ole32\.dll|ws2_32\.dll|api-ms-win-.*\.dll)$'

passed=0
failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

exports_of() {
  "$objdump" -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                            on && /^[ \t]*\[/ { print $NF; next }
                            on { on = 0 }'
}

imports_of() {
  "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }'
}

check_dll() {
  local dll=$1 expected=$2
  local want got
  want=$(tr ' ' '\n' <<<"$expected" | grep -v '^$' | LC_ALL=C sort)
  got=$(exports_of "$dll" | LC_ALL=C sort)
  if [[ "$got" == "$want" ]]; then ok; else
    fail "$(basename "$dll") exports differ:"; diff <(echo "$want") <(echo "$got") || true
  fi
  local n
  n=$(grep -c . <<<"$got" || true)
  echo "$(basename "$dll"): $n exports, $(stat -c %s "$dll") bytes"
  local imports
  imports=$(imports_of "$dll")
  echo "$(basename "$dll") imports: $(tr '\n' ' ' <<<"$imports")"
  if [[ -z "$imports" ]]; then fail "$(basename "$dll") shows no import table"; fi
  local bad=0
  while read -r name; do
    [[ -z "$name" ]] && continue
    if ! tr 'A-Z' 'a-z' <<<"$name" | grep -Eq "$allowed_imports"; then
      fail "$(basename "$dll") imports $name, which is not a Windows DLL"
      bad=1
    fi
  done <<<"$imports"
  if ((bad == 0)); then ok; fi
}

check_dll "$product" "$expected_product"
if [[ -n "$sim" ]]; then
  sim_names=$(grep -o 'KestrabarSim[A-Za-z]*(' "$sim_header" | tr -d '(' | sort -u | tr '\n' ' ')
  check_dll "$sim" "$expected_product $sim_names"
fi
echo "export checks: $passed passed, $failed failed"
((failed == 0))
