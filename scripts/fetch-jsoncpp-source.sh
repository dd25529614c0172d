#!/usr/bin/env bash
# Unpacks Debian's JsonCpp source package into DEST (every build compiles
# JsonCpp from it and links it statically). The source entries come from the
# machine's own apt sources, so the same mirrors are used as for packages.
# Usage: fetch-jsoncpp-source.sh DEST
set -euo pipefail
dest=${1:?usage: fetch-jsoncpp-source.sh DEST}

if [[ -f "$dest/src/lib_json/json_value.cpp" ]]; then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

have_deb_src() {
  grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}

if ! have_deb_src; then
  # deb822 files: repeat each enabled "Types: deb" stanza as "deb-src".
  # One-line lists: repeat each "deb " line as "deb-src ".
  out=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && !/(^|\n)Enabled: *no/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$out"
  done
  if [[ -s "$out" ]]; then
    $SUDO install -m 0644 "$out" /etc/apt/sources.list.d/kvr-deb-src.sources
  fi
  : >"$out"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >>"$out"
  done
  if [[ -s "$out" ]]; then
    $SUDO install -m 0644 "$out" /etc/apt/sources.list.d/kvr-deb-src.list
  fi
  rm -f "$out"
  $SUDO apt-get update -qq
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
