#!/usr/bin/env bash
# Boots the guest image once: its own kernel and initramfs, the image as a
# throw-away snapshot, SHARE_DIR shared read-only as "share" and OUT_DIR
# writable as "out" (9p). The guest's init runs share/realstack/guest/run.sh,
# writes its exit code to out/rc and powers off. Exits with that code; 124
# when the time limit ends the machine first.
# KVM is used when it can run the guest's kernel (the init's first line shows
# on the serial console within a few seconds), software emulation when not.
# KVR_REALSTACK_ACCEL=kvm or tcg skips the probe.
set -euo pipefail
image="${1:?usage: run-vm.sh IMAGE_DIR SHARE_DIR OUT_DIR [SECONDS]}"
share="${2:?}"
out="${3:?}"
limit="${4:-600}"
mkdir -p "$out"

boot() {
  local accel="$1" seconds="$2" probe="$3"
  local machine=(-machine q35,accel=tcg -cpu max)
  if [[ "$accel" == kvm ]]; then machine=(-machine q35,accel=kvm -cpu host); fi
  rm -f "$out/rc" "$out/serial.log" "$out/guest.log"
  qemu-system-x86_64 "${machine[@]}" \
    -smp 2 -m 1536 -nographic -no-reboot -nodefaults \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 quiet loglevel=4 init=/sbin/kvr-init" \
    -drive "file=$image/root.ext4,format=raw,if=virtio,snapshot=on" \
    -virtfs "local,path=$share,mount_tag=share,security_model=none,readonly=on,id=share" \
    -virtfs "local,path=$out,mount_tag=out,security_model=none,id=out" \
    -serial "file:$out/serial.log" -monitor none \
    2>"$out/qemu.log" &
  local pid=$! waited=0
  while kill -0 "$pid" 2>/dev/null; do
    if ((waited >= seconds)) || { [[ -n "$probe" ]] && ((waited >= probe)) &&
      ! grep -q "kvr-init: start" "$out/serial.log" 2>/dev/null; }; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" || true
      return 124
    fi
    sleep 1
    waited=$((waited + 1))
  done
  wait "$pid"
}

accel="${KVR_REALSTACK_ACCEL:-}"
probe=""
if [[ -z "$accel" ]]; then
  accel=tcg
  if [[ -w /dev/kvm ]]; then
    accel=kvm
    probe=20
  fi
fi
started=$(date +%s.%N)
rc=0
boot "$accel" "$limit" "$probe" || rc=$?
if [[ "$accel" == kvm && -n "$probe" ]] && ! grep -q "kvr-init: start" "$out/serial.log" 2>/dev/null; then
  echo "run-vm: KVM cannot run the guest's kernel here; using software emulation"
  accel=tcg
  started=$(date +%s.%N)
  rc=0
  boot tcg "$limit" "" || rc=$?
fi
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "run-vm: accel $accel, machine up for $elapsed s"
if [[ ! -f "$out/rc" ]]; then
  echo "run-vm: the guest gave no exit code (qemu exit $rc)"
  [[ $rc -eq 124 ]] && exit 124
  exit 125
fi
exit "$(cat "$out/rc")"
