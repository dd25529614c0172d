#!/usr/bin/env bash
# The OpenXR layer's Windows build under Wine: the layer DLL registered as
# an implicit layer in the prefix's registry by the SDK's .reg file, the
# loader built from Debian's OpenXR source, the test runtime DLL and the
# test application. Checks that the game's results and the
# runtime's record are the same with the layer (also with a broken
# configuration and a missing library) as with the layer switched off, that
# switched off it loads no library, that the simulated rifle devices get the
# right hand's kicks, and what `kestrabar.exe xr status` says.
# Usage: wine_openxr.sh WINE_RUN BIN_DIR WORK_DIR WINEPREFIX REG_FILE
set -euo pipefail
wine_run=${1:?usage: wine_openxr.sh WINE_RUN BIN_DIR WORK_DIR WINEPREFIX REG_FILE}
bin=${2:?}
work=${3:?}
prefix=${4:?}
reg_file=${5:?}
rm -rf "$work"
mkdir -p "$work"

windows() { printf 'Z:%s' "${1//\//\\}"; }
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Installed as the SDK's .reg file has it: the layer in C:\Program Files\
# KestrabarVR\bin of the prefix, the registry entry imported with regedit.
installed="$prefix/drive_c/Program Files/KestrabarVR/bin"
mkdir -p "$installed"
cp "$bin/XrApiLayer_kestrabar.dll" "$bin/XrApiLayer_kestrabar.json" "$installed/"
key='HKLM\Software\Khronos\OpenXR\1\ApiLayers\Implicit'
manifest='C:\Program Files\KestrabarVR\bin\XrApiLayer_kestrabar.json'
"$wine_run" regedit -s "$reg_file" >/dev/null 2>&1
"$wine_run" reg query "$key" -v "$manifest" >/dev/null 2>&1 || fail "the .reg file registered no layer"
# The runtime too: Wine runs programs elevated, and an elevated process's
# loader ignores XR_RUNTIME_JSON, as on Windows.
runtime_key='HKLM\Software\Khronos\OpenXR\1'
"$wine_run" reg add "$runtime_key" -v ActiveRuntime -t REG_SZ -d "$(windows "$bin/kestrabar_xr_runtime.json")" -f >/dev/null
trap '"$wine_run" reg delete "$key" -v "$manifest" -f >/dev/null 2>&1 || true
      "$wine_run" reg delete "$runtime_key" -v ActiveRuntime -f >/dev/null 2>&1 || true
      rm -rf "$prefix/drive_c/Program Files/KestrabarVR"' EXIT

export KESTRABAR_XR_LIBRARY=$(windows "$bin/KestrabarVR_API_x64_sim.dll")
export KESTRABAR_XR_CONFIG=$(windows "$work/openxr.json")
export KESTRABAR_LOG=off
unset DISABLE_XR_APILAYER_KESTRABAR_HAPTICS

# Runs the application: TAG MODE [NAME=VALUE...]; its output in TAG.out, the
# runtime's record in TAG.record.
run() {
  local tag=$1 mode=$2
  shift 2
  env KVR_XR_RUNTIME_RECORD="$(windows "$work/$tag.record")" "$@" \
    "$wine_run" "$bin/kvr_xr_app.exe" "kvr wine test" "$mode" | tr -d '\r' >"$work/$tag.out"
}
calls() { grep '^xr' "$1"; }

run without "" DISABLE_XR_APILAYER_KESTRABAR_HAPTICS=1
grep -q '^xrDestroyInstance = 0$' "$work/without.out" || fail "the application did not run: $(cat "$work/without.out")"
grep -q '^xrApplyHapticFeedback' "$work/without.record" || fail "the runtime recorded no pulse"
grep -q '^layer loaded: 0$' "$work/without.out" || fail "switched off, the layer was loaded"
grep -q '^library loaded: 0$' "$work/without.out" || fail "switched off, a library was loaded"

run devices devices
echo '{"channels": ' >"$work/openxr.json"
run broken ""
rm -f "$work/openxr.json"
run missing "" KESTRABAR_XR_LIBRARY='Z:\nonexistent\KestrabarVR_API_x64.dll'
for tag in devices broken missing; do
  diff <(calls "$work/without.out") <(calls "$work/$tag.out") >/dev/null ||
    fail "$tag: the application's results differ: $(diff <(calls "$work/without.out") <(calls "$work/$tag.out"))"
  cmp -s "$work/without.record" "$work/$tag.record" ||
    fail "$tag: the runtime received other calls: $(diff "$work/without.record" "$work/$tag.record")"
  grep -q '^layer loaded: 1$' "$work/$tag.out" || fail "$tag: the layer was not loaded"
done
grep -q '^library loaded: 1$' "$work/devices.out" || fail "devices: no library loaded"
grep -q '^library loaded: 0$' "$work/missing.out" || fail "missing: a library was loaded"
grep -q 'not JSON' "$work/openxr.log" || fail "broken: no log line: $(cat "$work/openxr.log" 2>/dev/null)"

# Right hand: kick 204 (amplitude 0.8); both hands, 20 ms: kick 255; the
# left hand's pulses go to pistol2, which has no device here.
expected='device 0: kick 204
device 0: kick 0
device 0: kick 255
device 0: kick 0
device 1: kick 204
device 1: kick 0
device 1: kick 255
device 1: kick 0'
[[ "$(grep '^device' "$work/devices.out")" == "$expected" ]] ||
  fail "devices: received $(grep '^device' "$work/devices.out" | tr '\n' ',')"

status=$("$wine_run" "$bin/kestrabar.exe" xr status "kvr wine test" | tr -d '\r' || true)
grep -qF "installed:     $manifest" <<<"$status" || fail "xr status: $status"
grep -qF "right hand  -> rifle" <<<"$status" || fail "xr status: $status"

if ((failures)); then
  exit 1
fi
echo "OpenXR layer under Wine: all checks passed"
