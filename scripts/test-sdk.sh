#!/usr/bin/env bash
# Builds both SDK archives and checks them as a game developer uses them
# (tests/sdk): the Linux SDK installed and packed (KestrabarVR-SDK-<version>-
# linux-x86_64.tar.gz) with find_package and pkg-config consumers, and the
# Windows SDK zip (KestrabarVR-SDK-<version>-win64.zip) with its import
# libraries and a MinGW C++ game under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
status=0
echo "=== sdk: Linux build"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
echo "=== sdk: Linux SDK"
bash tests/sdk/check_linux_sdk.sh build/default || status=1

echo "=== sdk: Windows build and zip"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs" --target package
echo "=== sdk: Windows SDK"
version=$(sed -n 's/^#define KESTRABARVR_VERSION_STR "\(.*\)"$/\1/p' include/KestrabarVR_API.h)
bash tests/sdk/check_windows_sdk.sh "build/mingw/KestrabarVR-SDK-$version-win64.zip" \
  build/mingw/tests/wine/wine-run.sh || status=1

wineserver=/usr/lib/wine/wineserver64
[[ -x "$wineserver" ]] || wineserver=$(command -v wineserver64 || command -v wineserver || true)
if [[ -n "$wineserver" ]]; then
  WINEPREFIX="$PWD/build/mingw/wineprefix" "$wineserver" -k 2>/dev/null || true
fi
exit "$status"
