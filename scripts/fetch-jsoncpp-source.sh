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

# The source entries are the install script's business: this script only
# downloads and unpacks, and never changes the machine's package sources.
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
  echo "fetch-jsoncpp-source: apt has no source entries; run scripts/install-deps.sh first" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As root, apt would hand the download to its sandbox user, who cannot write
# into this private folder (and says so); root downloads it itself.
sandbox=()
if [[ $(id -u) -eq 0 ]]; then sandbox=(-o APT::Sandbox::User=root); fi
(cd "$work" && apt-get source -qq "${sandbox[@]}" libjsoncpp-dev >/dev/null)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libjsoncpp-*' -o -mindepth 1 -maxdepth 1 -type d -name 'jsoncpp-*' | head -n 1)
if [[ -z "$unpacked" || ! -f "$unpacked/src/lib_json/json_value.cpp" ]]; then
  echo "fetch-jsoncpp-source: no JsonCpp source unpacked" >&2
  exit 1
fi
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
cp -a "$unpacked" "$dest"
echo "JsonCpp source: $(basename "$unpacked") in $dest"
