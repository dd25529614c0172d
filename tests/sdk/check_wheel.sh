#!/usr/bin/env bash
# The Python wheel as a user gets it:
#   1. its files (a table of what it must hold), its RECORD (every file once,
#      each hash and size right) and its metadata (name, version, tag);
#   2. `pip install` into a fresh virtual environment without any index;
#      from there, outside the source tree and without KESTRABAR_LIBRARY,
#      the Python example of docs/api.md runs on the wheel's simulator library,
#      `python -m kestrabar --simulate 2 status` runs the bundled tool, and
#      `python -m kestrabar status` the tool on the bundled product library.
# Usage: check_wheel.sh WHEEL
set -euo pipefail
wheel=$(realpath "$1")
source "$(dirname "$0")/checks.sh"
python=${PYTHON:-python3}
version=$(sed -n 's/^#define KESTRABARVR_VERSION_STR "\(.*\)"$/\1/p' "$source_root/include/KestrabarVR_API.h")

echo "archive: $(basename "$wheel"), $(stat -c %s "$wheel") bytes"
[[ "$(basename "$wheel")" == "kestrabar-$version-py3-none-linux_x86_64.whl" ]] && ok ||
  fail "the wheel's name does not carry version $version and tag py3-none-linux_x86_64"
"$python" - "$wheel" "$version" >"$work/layout.txt" <<'PY' && ok || fail "layout, RECORD or metadata"
import base64, hashlib, sys, zipfile
wheel, version = sys.argv[1], sys.argv[2]
info = "kestrabar-%s.dist-info/" % version
must = {  # path: executable
    "kestrabar/__init__.py": False, "kestrabar/__main__.py": False,
    "kestrabar/libKestrabarVR_API_x64.so": False, "kestrabar/libKestrabarVR_API_x64_sim.so": False,
    "kestrabar/kestrabar": True, "kestrabar/kestrabar-companion": True,
    info + "METADATA": False, info + "WHEEL": False, info + "RECORD": False,
    info + "top_level.txt": False,
}
bad = []
with zipfile.ZipFile(wheel) as z:
    entries = {i.filename: i for i in z.infolist()}
    for i in sorted(entries.values(), key=lambda i: i.filename):
        print("  %-50s %9d bytes" % (i.filename, i.file_size))
    for path, executable in must.items():
        if path not in entries:
            bad.append("lacks " + path)
        elif bool(entries[path].external_attr >> 16 & 0o111) != executable:
            bad.append("%s is %sexecutable" % (path, "not " if executable else ""))
    extra = set(entries) - set(must)
    if extra:
        bad.append("holds more than it should: %s" % sorted(extra))
    record = {}
    for line in z.read(info + "RECORD").decode().splitlines():
        path, digest, size = line.rsplit(",", 2)
        if path in record:
            bad.append("RECORD lists %s twice" % path)
        record[path] = (digest, size)
    for path in entries:
        if path == info + "RECORD":
            ok = record.get(path) == ("", "")
        else:
            data = z.read(path)
            want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            ok = record.get(path) == (want, str(len(data)))
        if not ok:
            bad.append("RECORD is wrong for " + path)
    if set(record) != set(entries):
        bad.append("RECORD lists other files than the wheel holds")
    meta = z.read(info + "METADATA").decode()
    wheel_file = z.read(info + "WHEEL").decode()
    for line, text in (("Name: kestrabar", meta), ("Version: " + version, meta),
                       ("Metadata-Version: 2.1", meta), ("Wheel-Version: 1.0", wheel_file),
                       ("Root-Is-Purelib: false", wheel_file),
                       ("Tag: py3-none-linux_x86_64", wheel_file)):
        if line not in text.splitlines():
            bad.append("no line %r" % line)
for b in bad:
    print("FAIL: " + b)
sys.exit(1 if bad else 0)
PY
cat "$work/layout.txt"

echo "--- pip install into a fresh virtual environment, no index"
venv="$work/venv"
if "$python" -m venv "$venv" >"$work/venv.log" 2>&1; then ok; else
  fail "python3 -m venv (Debian package python3-venv)"; cat "$work/venv.log"; summary "wheel checks"; fi
if "$venv/bin/pip" install --no-index --no-deps --disable-pip-version-check --no-cache-dir "$wheel" \
  >"$work/pip.log" 2>&1; then ok; else fail "pip install"; cat "$work/pip.log"; fi

# Outside the source tree, with nothing pointing at a library.
run_dir="$work/run"
mkdir -p "$run_dir"
in_venv() { (cd "$run_dir" && env -u KESTRABAR_LIBRARY -u PYTHONPATH "$venv/bin/python" "$@"); }
location=$(in_venv -c 'import kestrabar; print(kestrabar.__file__)')
[[ "$location" == "$venv"/* ]] && ok || fail "kestrabar imported from $location, not the environment"

# The Python example of docs/api.md, exactly as printed under "## From Python".
"$python" "$source_root/examples/doc_python_block.py" --print >"$work/example.py"
if in_venv "$work/example.py" >"$work/example.log" 2>&1; then ok; else
  fail "the Python example of docs/api.md in the environment"; tail -20 "$work/example.log"; fi
grep -q "Command(kind='kick', power=200)" "$work/example.log" && ok || fail "the example's kick did not arrive"

if in_venv -m kestrabar --simulate 2 status >"$work/status-sim.log" 2>&1; then ok; else
  fail "python -m kestrabar --simulate 2 status"; tail -20 "$work/status-sim.log"; fi
grep -q "KestrabarVR 0002" "$work/status-sim.log" && ok || fail "the bundled tool lists no simulated device"
# The product library on this machine: no radio here, so the tool says why
# (exit 1), but it loads the library and answers.
rc=0
in_venv -m kestrabar status --wait 2 >"$work/status.log" 2>&1 || rc=$?
if [[ $rc -le 1 ]] && ! grep -qi "cannot load\|could not load\|dlopen" "$work/status.log"; then ok; else
  fail "python -m kestrabar status --wait 2 (exit $rc)"; tail -20 "$work/status.log"; fi
echo "  python -m kestrabar status --wait 2 (exit $rc): $(head -c 300 "$work/status.log" | tr '\n' ' ')"

summary "wheel checks"
