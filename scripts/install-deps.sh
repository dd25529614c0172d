#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  dpkg-dev  # apt-get source unpacks JsonCpp's source package (cmake/jsoncpp.cmake)
  clang libclang-rt-14-dev clang-format clang-tidy
  python3
)

# Further packages of optional suites, one per line in scripts/packages-*.txt
# (Windows cross build, BlueZ backend, bindings). With --base, only what the
# default build needs (the main job, scripts/demo.sh).
shopt -s nullglob
if [[ "${1:-}" != "--base" ]]; then
  for list in "$(dirname "$0")"/packages-*.txt; do
    while read -r pkg; do
      [[ -z "$pkg" || "$pkg" == \#* ]] && continue
      packages+=("$pkg")
    done <"$list"
  done
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Every build compiles JsonCpp from Debian's source package
# (scripts/fetch-jsoncpp-source.sh, run by the configure step), so apt needs
# source entries: derived from the machine's own package sources, so the
# same mirrors serve both.
have_deb_src() {
  grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
if ! have_deb_src; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  out=$(mktemp)
  # deb822 files: repeat each enabled "Types: deb" stanza as "deb-src".
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && !/(^|\n)Enabled: *no/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$out"
  done
  if [[ -s "$out" ]]; then
    $SUDO install -m 0644 "$out" /etc/apt/sources.list.d/kvr-deb-src.sources
  fi
  # One-line lists: repeat each "deb " line as "deb-src ".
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
