#!/usr/bin/env bash
# Builds every package game developers take and checks each as they use it
# (tests/sdk):
#   - the Linux SDK (KestrabarVR-SDK-<version>-linux-x86_64.tar.gz): installed
#     and packed, find_package and pkg-config consumers, the tool, the example;
#   - the Windows SDK zip and its PDB zip, from the clang build (preset
#     mingw-pdb), whose tests under Wine run first: import libraries, a MinGW
#     game under Wine, PDBs read with llvm-pdbutil;
#   - the Python wheel (pip install into a fresh virtual environment), the
#     NuGet package (a Mono program on its layout), the Unity package (its C#
#     compiled by mcs against an engine stand-in, the sample driven) and the
#     Unreal plugin (its plain C++ on Linux and under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
status=0
version=$(sed -n 's/^#define KESTRABARVR_VERSION_STR "\(.*\)"$/\1/p' include/KestrabarVR_API.h)
check() { # label, script, arguments...
  local label=$1
  shift
  echo "=== sdk: $label"
  bash "$@" || status=1
}

echo "=== sdk: Linux build"
# The packages take the Windows DLLs of the build whose PDB files ship.
cmake --preset default -DKVR_WINDOWS_BUILD_DIR="$PWD/build/mingw-pdb" >/dev/null
cmake --build --preset default -j "$jobs"
check "Linux SDK" tests/sdk/check_linux_sdk.sh build/default

echo "=== sdk: Windows build with PDB files (clang, lld), its tests under Wine, the zips"
cmake --preset mingw-pdb >/dev/null
# The shipped build compiles and links without a warning (the log shows only
# the steps that ran, so a warning is seen when its file is rebuilt).
windows_log=build/mingw-pdb-build.log
cmake --build --preset mingw-pdb -j "$jobs" --target all package package_pdb 2>&1 | tee "$windows_log"
if grep -i 'warning:' "$windows_log"; then
  echo "the mingw-pdb build printed warnings (above)"
  status=1
fi
ctest --preset mingw-pdb || status=1
windows=build/mingw-pdb
wine_run=$windows/tests/wine/wine-run.sh
# The prefix's server persists between programs; it ends with the suite.
trap '[[ -x "$wine_run" ]] && "$wine_run" --stop' EXIT
check "Windows SDK" tests/sdk/check_windows_sdk.sh "$windows/KestrabarVR-SDK-$version-win64.zip" "$wine_run"
check "Windows PDB files" tests/sdk/check_pdb.sh "$windows/KestrabarVR-SDK-$version-win64-pdb.zip" \
  "$windows/KestrabarVR-SDK-$version-win64.zip"

echo "=== sdk: packages"
cmake --build --preset default --target packages -- -j1
packages=build/default/packages
check "Python wheel" tests/sdk/check_wheel.sh "$packages/kestrabar-$version-py3-none-linux_x86_64.whl"
check "NuGet package" tests/sdk/check_nuget.sh "$packages/KestrabarVR.$version.nupkg"
check "Unity package" tests/sdk/check_unity.sh "$packages/KestrabarVR-Unity-$version.tgz" "$packages/stage" "$windows"
check "Unreal plugin" tests/sdk/check_unreal.sh "$packages/KestrabarVR-Unreal-$version.zip" "$wine_run"

echo "packages:"
for file in build/default/KestrabarVR-SDK-"$version"-linux-*.tar.gz "$windows"/KestrabarVR-SDK-"$version"-win64*.zip \
  "$packages"/*.whl "$packages"/*.nupkg "$packages"/*.tgz "$packages"/KestrabarVR-Unreal-*.zip; do
  [[ -f "$file" ]] && printf '  %-60s %9s bytes\n' "$(basename "$file")" "$(stat -c %s "$file")"
done

exit "$status"
