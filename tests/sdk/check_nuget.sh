#!/usr/bin/env bash
# The NuGet package as a .NET developer gets it:
#   1. its files (a table of what it must hold) and its .nuspec (id, version,
#      license, readme, repository); the native libraries are the right
#      kind for their runtime folder; the assembly references only the base
#      library;
#   2. a program compiled against the package's lib/netstandard2.0/
#      KestrabarVR.dll runs under Mono from the package's folder and finds
#      the native library in runtimes/linux-x64/native/ (the product, then
#      the simulator from a copy of the package whose Mono map names it).
# Usage: check_nuget.sh NUPKG
set -euo pipefail
nupkg=$(realpath "$1")
source "$(dirname "$0")/checks.sh"
version=$(sed -n 's/^#define KESTRABARVR_VERSION_STR "\(.*\)"$/\1/p' "$source_root/include/KestrabarVR_API.h")

echo "archive: $(basename "$nupkg"), $(stat -c %s "$nupkg") bytes"
[[ "$(basename "$nupkg")" == "KestrabarVR.$version.nupkg" ]] && ok || fail "the name carries no version $version"
pkg="$work/pkg"
mkdir -p "$pkg"
(cd "$pkg" && unzip -q "$nupkg")
(cd "$pkg" && find . -type f -printf '  %-72p %9s bytes\n' | LC_ALL=C sort)
for path in KestrabarVR.nuspec README.md LICENSE.txt '[Content_Types].xml' _rels/.rels \
  lib/netstandard2.0/KestrabarVR.dll lib/netstandard2.0/KestrabarVR.xml lib/netstandard2.0/KestrabarVR.dll.config \
  runtimes/win-x64/native/KestrabarVR_API_x64.dll runtimes/win-x64/native/KestrabarVR_API_x64_sim.dll \
  runtimes/linux-x64/native/libKestrabarVR_API_x64.so runtimes/linux-x64/native/libKestrabarVR_API_x64_sim.so; do
  [[ -f "$pkg/$path" ]] && ok || fail "the package lacks $path"
done
ls "$pkg"/package/services/metadata/core-properties/*.psmdcp >/dev/null 2>&1 && ok || fail "no core properties"

python3 - "$pkg/KestrabarVR.nuspec" "$version" <<'PY' && ok || fail "the .nuspec"
import sys, xml.etree.ElementTree as ET
ns = {"n": "http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd"}
meta = ET.parse(sys.argv[1]).getroot().find("n:metadata", ns)
get = lambda tag: meta.find("n:" + tag, ns)
bad = [tag for tag in ("id", "version", "authors", "description", "license", "readme", "repository")
       if get(tag) is None]
if not bad:
    if get("id").text != "KestrabarVR": bad.append("id")
    if get("version").text != sys.argv[2]: bad.append("version")
    if get("license").get("type") != "file" or get("license").text != "LICENSE.txt": bad.append("license")
    if get("readme").text != "README.md": bad.append("readme")
    if get("repository").get("type") != "git": bad.append("repository")
    groups = [g.get("targetFramework") for g in meta.iter("{%s}group" % ns["n"])]
    if groups != [".NETStandard2.0"]: bad.append("dependency group %s" % groups)
if bad:
    print("FAIL: .nuspec fields wrong or missing: %s" % bad)
sys.exit(1 if bad else 0)
PY
for dll in "$pkg"/runtimes/win-x64/native/*.dll; do
  x86_64-w64-mingw32-objdump -f "$dll" | grep -q "file format pei-x86-64" && ok || fail "$(basename "$dll") is no x64 DLL"
done
for so in "$pkg"/runtimes/linux-x64/native/*.so; do
  file -L "$so" 2>/dev/null | grep -q "ELF 64-bit LSB shared object, x86-64" && ok ||
    { readelf -h "$so" | grep -q "X86-64" && ok || fail "$(basename "$so") is no x86-64 shared object"; }
done
refs=$(ikdasm -assemblyref "$pkg/lib/netstandard2.0/KestrabarVR.dll" | sed -n 's/^\s*Name=//p' | sort -u | tr '\n' ' ')
[[ "$refs" == "mscorlib " ]] && ok || fail "the assembly references $refs"
echo "  KestrabarVR.dll references: $refs"

echo "--- a Mono program on the package's own layout"
mcs -nologo -warnaserror -r:"$pkg/lib/netstandard2.0/KestrabarVR.dll" -out:"$work/NuGetTest.exe" \
  "$here/nuget/NuGetTest.cs" "$here/../csharp/Checks.cs" && ok || fail "compiling against the package's assembly"
# Nothing beside the program: the assembly comes from the package's folder.
if (cd "$work" && MONO_PATH="$pkg/lib/netstandard2.0" mono NuGetTest.exe product "$version" \
  >"$work/product.log" 2>"$work/product.result"); then ok; else
  fail "the product library from runtimes/linux-x64/native"; tail -20 "$work/product.log"; fi
sed 's/^/  /' "$work/product.result"
sim="$work/pkg-sim"
cp -r "$pkg" "$sim"
sed -i 's/libKestrabarVR_API_x64\.so/libKestrabarVR_API_x64_sim.so/' "$sim/lib/netstandard2.0/KestrabarVR.dll.config"
if (cd "$work" && MONO_PATH="$sim/lib/netstandard2.0" mono NuGetTest.exe simulator \
  >"$work/sim.log" 2>"$work/sim.result"); then ok; else
  fail "the simulator library from runtimes/linux-x64/native"; tail -20 "$work/sim.log"; fi
sed 's/^/  /' "$work/sim.result"

summary "NuGet checks"
