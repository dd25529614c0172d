#!/usr/bin/env bash
# The Windows PDB zip beside the SDK zip of the same (clang) build, checked
# with llvm-pdbutil as a debugger would use it:
#   1. a table of the files it must hold;
#   2. each binary of the SDK zip names its PDB by file name (no build path),
#      with the GUID and age of that PDB, and carries no DWARF of its own;
#   3. each DLL's PDB has, for every name the DLL exports, a public function
#      symbol and a procedure whose address a line table covers (so a crash
#      dump shows the export's source line); each tool's PDB has main's.
# Usage: check_pdb.sh PDB_ZIP SDK_ZIP
set -euo pipefail
pdb_zip=$(realpath "$1")
sdk_zip=$(realpath "$2")
source "$(dirname "$0")/checks.sh"
pdbutil=$(command -v llvm-pdbutil || command -v llvm-pdbutil-14) || { echo "missing llvm-pdbutil (Debian package llvm)"; exit 1; }

echo "archive: $(basename "$pdb_zip"), $(stat -c %s "$pdb_zip") bytes"
(cd "$work" && unzip -q "$pdb_zip" && unzip -q "$sdk_zip")
pdbs="$work/$(basename "$pdb_zip" .zip)"
sdk="$work/$(basename "$sdk_zip" .zip)"
(cd "$pdbs" && find . -type f -printf '  %-40p %9s bytes\n' | LC_ALL=C sort)

for binary in KestrabarVR_API_x64.dll KestrabarVR_API_x64_sim.dll XrApiLayer_kestrabar.dll \
  kestrabar_xr_runtime.dll kestrabar.exe kestrabar-companion.exe; do
  stem=${binary%.*}
  if [[ ! -f "$pdbs/$stem.pdb" ]]; then fail "the zip lacks $stem.pdb"; continue; fi
  ok
  python3 - "$pdbutil" "$sdk/bin/$binary" "$pdbs/$stem.pdb" <<'PY' && ok || fail "$stem.pdb does not serve $binary"
import re, subprocess, sys
pdbutil, binary, pdb = sys.argv[1:]
def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout
bad = []
headers = run("x86_64-w64-mingw32-objdump", "-p", "-h", binary)
rsds = re.search(r"format RSDS signature ([0-9a-f]{32}) age (\d+) pdb (\S+)\)", headers)
summary = run(pdbutil, "dump", "-summary", pdb)
guid = re.search(r"GUID: \{([0-9A-F-]+)\}", summary).group(1).replace("-", "").lower()
age = re.search(r"Age: (\d+)", summary).group(1)
if not rsds:
    bad.append("no CodeView debug directory")
elif (rsds.group(1), rsds.group(2)) != (guid, age):
    bad.append("names another PDB (GUID/age)")
elif rsds.group(3) != pdb.rsplit("/", 1)[1]:
    bad.append("names its PDB as %s" % rsds.group(3))
if ".debug_" in headers:
    bad.append("carries DWARF sections")
if "Has Debug Info: true" not in summary:
    bad.append("the PDB has no debug information")

if binary.endswith(".dll"):
    table = headers.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    # InitAsync is InitRifle's entry under a second name (.def alias): its
    # symbols are InitRifle's.
    wanted = sorted(set(re.findall(r"\[\s*\d+\]\s+(\w+)", table)) - {"InitAsync"})
else:
    wanted = ["main"]
publics = run(pdbutil, "dump", "-publics", pdb)
functions = set(re.findall(r"S_PUB32 \[size = \d+\] `([^`]+)`\n\s+flags = [^\n]*function", publics))
procs = {}
for name, seg, off in re.findall(r"S_GPROC32 \[size = \d+\] `([^`]+)`\n[^\n]*addr = (\d+):(\d+)",
                                 run(pdbutil, "dump", "-symbols", pdb)):
    procs.setdefault(name, (int(seg), int(off)))
blocks = [(int(seg, 16), int(a, 16), int(b, 16))
          for seg, a, b in re.findall(r"^\s+(\w{4}):(\w{8})-(\w{8}), line/addr entries", run(pdbutil, "dump", "-l", pdb), re.M)]
missing = []
for name in wanted:
    if name not in functions:
        missing.append(name + " (public)")
        continue
    if name not in procs:
        missing.append(name + " (procedure)")
        continue
    seg, off = procs[name]
    if not any(s == seg and a <= off < b for s, a, b in blocks):
        missing.append(name + " (line table)")
if missing:
    bad.append("without symbols or lines: %s" % ", ".join(missing))
print("  %-28s %s; %d functions with symbols and line tables" % (
    binary.rsplit("/", 1)[1], "matches its PDB" if not bad else "see below", len(wanted) - len(missing)))
for b in bad:
    print("FAIL: %s %s" % (binary, b))
sys.exit(1 if bad else 0)
PY
done

summary "PDB checks"
