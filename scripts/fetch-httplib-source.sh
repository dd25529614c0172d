#!/usr/bin/env bash
# Unpacks the single header of cpp-httplib (with its licence) from Debian's
# source package into DEST; kestrabar companion compiles it in, on Linux and
# Windows alike. scripts/install-deps.sh adds the source entries, derived
# from the machine's own apt sources.
# Usage: fetch-httplib-source.sh DEST
set -euo pipefail
dest=${1:?usage: fetch-httplib-source.sh DEST}

if [[ -f "$dest/httplib.h" ]]; then
  exit 0
fi
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
  echo "fetch-httplib-source: apt has no source entries; run scripts/install-deps.sh first" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As root, apt would hand the download to its sandbox user, who cannot write
# into this private folder; root downloads it itself.
sandbox=()
if [[ $(id -u) -eq 0 ]]; then sandbox=(-o APT::Sandbox::User=root); fi
(cd "$work" && apt-get source -qq "${sandbox[@]}" cpp-httplib >/dev/null 2>&1)
header=$(find "$work" -mindepth 2 -maxdepth 2 -name httplib.h -path '*cpp-httplib-*' | head -n 1)
if [[ -z "$header" ]]; then
  echo "fetch-httplib-source: no cpp-httplib source unpacked" >&2
  exit 1
fi
mkdir -p "$dest"
cp "$header" "$dest/httplib.h"
cp "$(dirname "$header")/LICENSE" "$dest/LICENSE"
echo "cpp-httplib source: $(basename "$(dirname "$header")") in $dest"
