#!/bin/sh
# Command file of the test guest: starts the system bus, five virtual
# BR/EDR controllers (btvirt) and bluetoothd, then runs the real-stack tests.
# The build folder is at /mnt/share (read-only), results go to /mnt/out.
here=/mnt/share/realstack/guest
out=/mnt/out
stamp() { awk '{ print $1 }' /proc/uptime; }
echo "guest: up at $(stamp) s, clock source $(cat /sys/devices/system/clocksource/clocksource0/current_clocksource 2>/dev/null)"
modprobe hci_vhci || exit 20
modprobe rfcomm || exit 20
mkdir -p /run/dbus /var/lib/bluetooth
dbus-uuidgen --ensure
dbus-daemon --system --fork --nopidfile || exit 21
btvirt -B -l5 >"$out/btvirt.log" 2>&1 &
i=0
while [ ! -e /sys/class/bluetooth/hci4 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -e /sys/class/bluetooth/hci4 ] || { echo "guest: btvirt gave no controllers"; exit 22; }
bluetoothd=/usr/libexec/bluetooth/bluetoothd
[ -x "$bluetoothd" ] || bluetoothd=/usr/lib/bluetooth/bluetoothd
"$bluetoothd" -n -C >"$out/bluetoothd.log" 2>&1 &
# The no-service test stops it by this id.
echo $! >/run/kvr-bluetoothd.pid
echo "guest: stack started at $(stamp) s"
cd /tmp || exit 23
python3 -B -u "$here/realstack_test.py" --share /mnt/share --out "$out" $(cat "$here/args" 2>/dev/null)
rc=$?
echo "guest: tests ended at $(stamp) s with $rc"
exit $rc
