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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$(dirname "$0")/apt-source.sh" cpp-httplib "$work"
header=$(find "$work" -mindepth 2 -maxdepth 2 -name httplib.h -path '*cpp-httplib-*' | head -n 1)
if [[ -z "$header" ]]; then
  echo "fetch-httplib-source: no cpp-httplib source unpacked" >&2
  exit 1
fi
mkdir -p "$dest"
cp "$header" "$dest/httplib.h"
cp "$(dirname "$header")/LICENSE" "$dest/LICENSE"
echo "cpp-httplib source: $(basename "$(dirname "$header")") in $dest"
