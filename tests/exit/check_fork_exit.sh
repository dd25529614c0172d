#!/usr/bin/env bash
# A threaded host's forked children that only call exit(0): none may hang
# (40 children, log off, threads kicking), and none may send the rumble
# stop 2A B0 01 00 on the parent's device socket (5 children, their system
# calls watched with strace).
set -euo pipefail
child=${1:?usage: check_fork_exit.sh FORK_CHILD}
if ! command -v strace >/dev/null; then
  echo "strace is missing (scripts/packages-tests.txt)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KESTRABAR_LOG=off

"$child" 40 >"$work/hang.out"
if ! grep -qx "hung 0" "$work/hang.out"; then
  echo "children hung in exit(): $(grep '^hung' "$work/hang.out" || echo 'no result')"
  exit 1
fi
echo "40 children exited, none hung"

strace -f -qq -xx -e trace=sendto,sendmsg,write -o "$work/trace" "$child" 5 >"$work/traced.out"
failed=0
for pid in $(sed -n 's/^child //p' "$work/traced.out"); do
  if grep -E "^$pid +(sendto|sendmsg|write)\(" "$work/trace" | grep -q '\\x2a\\xb0\\x01\\x00'; then
    echo "child $pid sent the rumble stop on the parent's device socket:"
    grep -E "^$pid " "$work/trace" | head -5
    failed=1
  fi
done
(( failed == 0 )) || exit 1
echo "$(grep -c '^child' "$work/traced.out") children sent nothing on the parent's devices"
