#!/usr/bin/env bash
# Real-stack tests: the Linux library and the host tool on BlueZ in a
# virtual machine, with virtual radios and emulated devices over kernel
# RFCOMM (see docs/bluez.md). Builds the default preset and the cached guest
# image, then boots the guest once and runs every guest test in it.
# Skips, with one line saying why, where qemu-system-x86_64 or mmdebstrap
# cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() {
  echo "realstack: skipped: $*"
  exit 0
}
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed"
[[ $(id -u) -eq 0 ]] || skip "building the guest image needs root (mmdebstrap)"
qemu-system-x86_64 -machine q35,accel=tcg -display none -nodefaults -S -no-user-config \
  -monitor none -daemonize -pidfile /tmp/kvr-qemu-probe.$$ 2>/dev/null \
  && kill "$(cat /tmp/kvr-qemu-probe.$$)" 2>/dev/null || skip "qemu-system-x86_64 cannot start a machine here"
rm -f /tmp/kvr-qemu-probe.$$

jobs=$(nproc)
echo "=== realstack: build"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target KestrabarVR_API_x64 kestrabar kestrabar-companion kvr_realstack_bench
if [[ ! -f build/default/libKestrabarVR_API_x64.so ]]; then
  echo "realstack: the BlueZ library was not built (libbluetooth-dev and libsystemd-dev missing?)"
  exit 1
fi

work=build/realstack
mkdir -p "$work"
started=$(date +%s)
image="$(tests/realstack/build-image.sh "$work" | tail -n1)"
echo "realstack: image $image ($(($(date +%s) - started)) s; built in $(cat "$image/build-seconds") s)"

# The guest reads its command files from the share.
rm -rf "$work/guest"
cp -r tests/realstack/guest "$work/guest"
[[ -n "${KVR_REALSTACK_ONLY:-}" ]] && echo "--only $KVR_REALSTACK_ONLY --repeat ${KVR_REALSTACK_REPEAT:-1}" >"$work/guest/args"
rm -rf "$work/out"
mkdir -p "$work/out"

rc=0
tests/realstack/run-vm.sh "$image" "$PWD/build" "$PWD/$work/out" "${KVR_REALSTACK_LIMIT:-900}" || rc=$?
cat "$work/out/guest.log" 2>/dev/null || true
if [[ $rc -ne 0 ]]; then
  echo "realstack: guest exit code $rc; logs in $work/out (serial.log, bluetoothd.log, host-library.log)"
  tail -n 20 "$work/out/serial.log" 2>/dev/null || true
fi
exit "$rc"
