#!/usr/bin/env bash
# Unpacks Debian's JsonCpp source package into DEST (every build compiles
# JsonCpp from it and links it statically). scripts/install-deps.sh adds the
# source entries, derived from the machine's own apt sources.
# Usage: fetch-jsoncpp-source.sh DEST
set -euo pipefail
dest=${1:?usage: fetch-jsoncpp-source.sh DEST}

if [[ -f "$dest/src/lib_json/json_value.cpp" ]]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$(dirname "$0")/apt-source.sh" libjsoncpp-dev "$work"
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libjsoncpp-*' -o -mindepth 1 -maxdepth 1 -type d -name 'jsoncpp-*' | head -n 1)
if [[ -z "$unpacked" || ! -f "$unpacked/src/lib_json/json_value.cpp" ]]; then
  echo "fetch-jsoncpp-source: no JsonCpp source unpacked" >&2
  exit 1
fi
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
cp -a "$unpacked" "$dest"
echo "JsonCpp source: $(basename "$unpacked") in $dest"
