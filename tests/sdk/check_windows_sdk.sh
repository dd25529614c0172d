#!/usr/bin/env bash
# The Windows SDK zip as a game developer gets it:
#   1. its files (DLLs, tools, MSVC import libraries, headers, bindings,
#      documents), listed with their sizes;
#   2. each import library, read with llvm-nm and llvm-readobj: every member
#      imports from the DLL it names, by name, and the names are exactly the
#      DLL's exports (the .def of the product; for the simulator those and
#      the KestrabarSim* declarations of the header);
#   3. a C++ game built with MinGW g++ from the zip alone: it passes L"..."
#      strings, links through the import libraries (no LoadLibrary), releases
#      every block with CoTaskMemFree, reads the DLL's version resource, and
#      runs under Wine on the simulator and on the product DLL.
# Usage: check_windows_sdk.sh ZIP WINE_RUN
set -euo pipefail
zip=$(realpath "$1")
wine_run=$(realpath "$2")
source "$(dirname "$0")/checks.sh"
tool() { command -v "$1" || command -v "$1-14" || { echo "missing $1 (Debian package llvm)" >&2; exit 1; }; }
llvm_nm=$(tool llvm-nm)
llvm_readobj=$(tool llvm-readobj)
cxx=x86_64-w64-mingw32-g++-posix

echo "archive: $(basename "$zip"), $(stat -c %s "$zip") bytes"
mkdir -p "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
sdk="$work/unpacked/$(basename "$zip" .zip)"
[[ -d "$sdk" ]] && ok || { fail "the zip has no top folder $(basename "$sdk")"; exit 1; }
(cd "$sdk" && find . -type f -printf '  %-50p %9s bytes\n' | LC_ALL=C sort)
for wanted in bin/KestrabarVR_API_x64.dll bin/KestrabarVR_API_x64_sim.dll bin/kestrabar.exe \
  bin/kestrabar-companion.exe lib/KestrabarVR_API_x64.lib lib/KestrabarVR_API_x64_sim.lib \
  include/KestrabarVR_API.h include/KestrabarVR_Sim.h bindings/csharp/KestrabarVR.cs \
  bindings/python/kestrabar.py README.md docs/windows.md docs/engines.md \
  bin/XrApiLayer_kestrabar.dll bin/kestrabar_xr_runtime.dll bin/kestrabar_xr_runtime.json; do
  [[ -f "$sdk/$wanted" ]] && ok || fail "the zip lacks $wanted"
done

# Export names: the product's from its .def, the simulator's from the header.
product_names=$(api_names)
sim_names=$(sim_names "$sdk/include/KestrabarVR_Sim.h")

check_lib() {
  local lib=$1 dll=$2 want=$3
  local n_want got members
  n_want=$(grep -c . <<<"$want")
  # Each import is a symbol pair: NAME (the thunk) and __imp_NAME.
  got=$("$llvm_nm" "$lib" 2>/dev/null | awk '$2 == "T" && $3 ~ /^__imp_/ { sub(/^__imp_/, "", $3); print $3 }' |
    LC_ALL=C sort -u)
  if [[ "$got" == "$want" ]]; then ok; else
    fail "$(basename "$lib"): imported names differ from the DLL's exports"
    diff <(echo "$want") <(echo "$got") || true
  fi
  # Every short import member names the DLL and imports by name.
  "$llvm_readobj" "$lib" >"$work/readobj.txt"
  members=$(grep -c '^Format: COFF-import-file' "$work/readobj.txt" || true)
  local other
  other=$(awk '/^File: / { file = $2 } /^Format: COFF-import-file/ { print file }' "$work/readobj.txt" |
    grep -vcxF "$dll" || true)
  [[ "$members" -eq "$n_want" ]] && ok || fail "$(basename "$lib"): $members import members, $n_want exports"
  [[ "$other" -eq 0 ]] && ok || fail "$(basename "$lib"): $other members name another DLL than $dll"
  if grep -q '^Name type: ordinal' "$work/readobj.txt"; then fail "$(basename "$lib") imports by ordinal"; else ok; fi
  echo "$(basename "$lib"): $members imports from $dll, $(stat -c %s "$lib") bytes"
}
check_lib "$sdk/lib/KestrabarVR_API_x64.lib" KestrabarVR_API_x64.dll "$product_names"
check_lib "$sdk/lib/KestrabarVR_API_x64_sim.lib" KestrabarVR_API_x64_sim.dll "$sim_names"

# A game built from the zip alone, beside the DLLs as a game ships them.
game="$work/game"
mkdir -p "$game"
cp "$sdk"/bin/*.dll "$game/"
build_host() { # exe, import library, extra flags
  local exe=$1 lib=$2
  shift 2
  if "$cxx" -std=c++17 -Wall -Wextra -Werror -I"$sdk/include" "$@" -o "$game/$exe" \
    "$here/consumer/host.cpp" "$sdk/lib/$lib" -lole32 -lversion -static 2>"$work/cxx.log"; then
    ok
  else
    fail "MinGW g++ build of $exe"; cat "$work/cxx.log"; return 0
  fi
  # (objdump's whole output is read: grep -q would end the pipe early.)
  if x86_64-w64-mingw32-objdump -p "$game/$exe" | grep -c "DLL Name: ${lib%.lib}.dll$" >/dev/null; then ok; else
    fail "$exe does not import ${lib%.lib}.dll"; fi
}
build_host game_sim.exe KestrabarVR_API_x64_sim.lib
build_host game_product.exe KestrabarVR_API_x64.lib -DKVR_HOST_PRODUCT
"$wine_run" --init
for exe in game_sim.exe game_product.exe; do
  [[ -f "$game/$exe" ]] || continue
  if (cd "$game" && "$wine_run" "$game/$exe" >"$work/$exe.log" 2>"$work/$exe.result"); then ok; else
    fail "$exe under Wine"; tail -20 "$work/$exe.log"; fi
  sed "s/^/  $exe: /" "$work/$exe.result" | tr -d '\r'
done

summary "Windows SDK checks"
