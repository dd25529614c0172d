#!/usr/bin/env bash
# Runs the README as a newcomer would: every shell block it marks runnable
# ("<!-- runnable -->" on the line above the block), as written and in
# order, in a fresh clone of this repository's HEAD; then, from the clone's
# root, the Python examples on the wheel those blocks installed:
# examples/sim_kick.py, whose print lines must print what their comments
# say, and examples/wait_for_device.py on the product library, which must
# end with a device or with the library's reason, never with a traceback.
#
# The clone is build/readme/clone. Its sources are refreshed on every run
# (checked out again, everything else removed) but its preset build folders
# are kept, so a later run builds only what changed; KVR_README_FRESH=1
# starts from an empty clone. The line "scripts/test.sh" is not run: that is
# the suite that runs this one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/readme
clone=$work/clone
if ! commit=$(git rev-parse --verify --quiet HEAD); then
  echo "readme: FAIL this is no git work tree with a commit: the README is tested in a clone of one"
  exit 1
fi
status=0
fail() { echo "readme: FAIL $*"; status=1; }

if [[ -n "$(git status --porcelain --untracked-files=no)" ]]; then
  echo "readme: the clone has HEAD ($commit); uncommitted changes are not in it"
fi
mkdir -p "$work"
if [[ "${KVR_README_FRESH:-0}" == 1 ]]; then rm -rf "$clone"; fi
if [[ ! -d "$clone/.git" ]]; then
  rm -rf "$clone"
  git clone --quiet --no-checkout "$root" "$clone"
fi
git -C "$clone" fetch --quiet "$root" "$commit"
git -C "$clone" checkout --quiet --force --detach "$commit"
# What a clone would not have: everything but the kept build folders, and
# in those the README's own products (the virtual environment, the wheel).
git -C "$clone" clean --quiet -ffdx -e /build/default/ -e /build/mingw-pdb/
rm -rf "$clone/build/venv"
echo "readme: clone of $commit in ${clone#"$root"/}"

# The environment of a newcomer's shell: none of ours, and pip without an
# index (the machine has none; the wheel needs nothing else).
unset KESTRABAR_LIBRARY KESTRABAR_LOG PYTHONPATH
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1
export CMAKE_BUILD_PARALLEL_LEVEL=${KVR_README_JOBS:-$(nproc)}

blocks=$work/blocks
rm -rf "$blocks"
mkdir -p "$blocks"
python3 - "$clone/README.md" "$blocks" <<'PY'
import re, sys
readme, out = sys.argv[1:]
lines = open(readme, encoding="utf-8").read().split("\n")
count = 0
for i, line in enumerate(lines):
    if line.strip() != "<!-- runnable -->":
        continue
    if i + 1 >= len(lines) or lines[i + 1] != "```sh":
        sys.exit("README.md line %d: a runnable mark without a sh block under it" % (i + 1))
    end = lines.index("```", i + 2)
    body = []
    for command in lines[i + 2:end]:
        if re.match(r"scripts/test\.sh(\s|$)", command):
            command = "echo '(scripts/test.sh: the suite that runs this test)'"
        body.append(command)
    count += 1
    with open("%s/%02d-line-%d.sh" % (out, count, i + 3), "w", encoding="utf-8") as f:
        f.write("\n".join(body) + "\n")
if count == 0:
    sys.exit("README.md marks no block runnable")
PY

for block in "$blocks"/*.sh; do
  name=$(basename "$block" .sh)
  echo "=== readme: block ${name#*-} (README.md ${name#*-line-}):"
  sed 's/^/    /' "$block"
  started=$SECONDS
  if (cd "$clone" && bash -euo pipefail "$block") >"$blocks/$name.log" 2>&1; then
    echo "    ok in $((SECONDS - started)) s"
  else
    fail "block at README.md line ${name#*-line-}; its last lines:"
    tail -n 40 "$blocks/$name.log"
    echo "readme: the blocks after it were not run"
    exit 1
  fi
done

echo "=== readme: examples from the clone's root, on the wheel"
python=$clone/build/venv/bin/python
if [[ ! -x "$python" ]]; then
  fail "no virtual environment at build/venv after the README's blocks"
  exit 1
fi

# Each print line's comment is what it prints, in order.
if (cd "$clone" && KESTRABAR_LOG=off "$python" examples/sim_kick.py) >"$work/sim_kick.out" 2>&1; then
  if python3 - "$clone/examples/sim_kick.py" "$work/sim_kick.out" <<'PY'; then echo "    sim_kick.py prints what its comments say"; else fail "sim_kick.py"; fi
import re, sys
source, output = sys.argv[1:]
wanted = [m.group(1) for m in (re.match(r"\s*print\(.*\)\s+#\s?(.*)$", line)
                               for line in open(source, encoding="utf-8")) if m]
printed = open(output, encoding="utf-8").read().splitlines()
if not wanted or wanted != printed:
    print("    comments: %r\n    printed:  %r" % (wanted, printed))
    sys.exit(1)
PY
else
  fail "examples/sim_kick.py on the wheel"
  cat "$work/sim_kick.out"
fi

# On the machine's own Bluetooth: a device, or the reason at once when the
# library reports no radio or no service (no system bus, no bluetoothd).
if unzip -l "$clone"/build/default/packages/kestrabar-*.whl | grep -q 'libKestrabarVR_API_x64\.so'; then
  started=$SECONDS
  rc=0
  (cd "$clone" && KESTRABAR_LOG=off timeout 60 "$python" examples/wait_for_device.py) >"$work/wait.out" 2>&1 || rc=$?
  took=$((SECONDS - started))
  last=$(tail -n 1 "$work/wait.out")
  if [[ $rc -eq 0 ]]; then
    echo "    wait_for_device.py: a device was kicked"
  elif [[ $rc -eq 1 && "$last" == "no device: "* && $took -lt 15 ]]; then
    echo "    wait_for_device.py stopped after ${took} s: $last"
  elif [[ $rc -eq 1 && "$last" == "no device linked within 30 s: "* ]]; then
    echo "    wait_for_device.py waited its 30 s (a radio, no device): $last"
  else
    fail "examples/wait_for_device.py (exit $rc after ${took} s):"
    cat "$work/wait.out"
  fi
else
  echo "    wait_for_device.py: skipped (the wheel has no product library: no BlueZ development files)"
fi

if [[ $status -eq 0 ]]; then echo "readme: every runnable block and example passed"; fi
exit "$status"
