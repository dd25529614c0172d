#!/usr/bin/env bash
# Unpacks Debian's OpenXR SDK source package (openxr-sdk-source, the source of
# libopenxr-loader1) into DEST and readies its loader for a MinGW-w64 build:
# the Windows build of the OpenXR layer's tests links that loader, as Debian
# ships no Windows loader. Debian's source has its bundled JsonCpp removed;
# JSONCPP_SOURCE (the unpacked JsonCpp source package the project builds
# with) takes its place. scripts/install-deps.sh adds the apt source entries.
# Usage: fetch-openxr-source.sh DEST JSONCPP_SOURCE
set -euo pipefail
dest=${1:?usage: fetch-openxr-source.sh DEST JSONCPP_SOURCE}
jsoncpp=${2:?usage: fetch-openxr-source.sh DEST JSONCPP_SOURCE}

if [[ -f "$dest/src/loader/loader_core.cpp" && -f "$dest/.kvr-mingw-ready" ]]; then
  exit 0
fi
if [[ ! -f "$jsoncpp/src/lib_json/json_value.cpp" ]]; then
  echo "fetch-openxr-source: no JsonCpp source in $jsoncpp" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$(dirname "$0")/apt-source.sh" openxr-sdk-source "$work"
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openxr-sdk-source-*' | head -n 1)
if [[ -z "$unpacked" || ! -f "$unpacked/src/loader/loader_core.cpp" ]]; then
  echo "fetch-openxr-source: no OpenXR SDK source unpacked" >&2
  exit 1
fi
loader="$unpacked/src/loader"

# What the loader's build needs for MinGW (its Windows build assumes MSVC):
# - no PDB to install;
# - no ELF version script (the .def gives the exports);
# - a .def that GNU ld reads: no comment block, no LIBRARY line without a name.
sed -i 's/^if(WIN32 AND DYNAMIC_LOADER)$/if(WIN32 AND DYNAMIC_LOADER AND MSVC)/' "$loader/CMakeLists.txt"
sed -i 's|^\( *\)set_target_properties(openxr_loader PROPERTIES LINK_FLAGS "-Wl,--version-script=\(.*\)")$|\1if(NOT WIN32)\n\1    set_target_properties(openxr_loader PROPERTIES LINK_FLAGS "-Wl,--version-script=\2")\n\1endif()|' \
  "$loader/CMakeLists.txt"
sed -i -e '/^;/d' -e '/^LIBRARY *$/d' "$loader/openxr-loader.def"
grep -q 'DYNAMIC_LOADER AND MSVC' "$loader/CMakeLists.txt" &&
  grep -q 'if(NOT WIN32)' "$loader/CMakeLists.txt" &&
  ! grep -q '^;' "$loader/openxr-loader.def" || {
  echo "fetch-openxr-source: the loader's build files are not as expected; not patched" >&2
  exit 1
}
mkdir -p "$unpacked/src/external"
cp -a "$jsoncpp" "$unpacked/src/external/jsoncpp"
touch "$unpacked/.kvr-mingw-ready"

mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
cp -a "$unpacked" "$dest"
echo "OpenXR SDK source: $(basename "$unpacked") in $dest"
