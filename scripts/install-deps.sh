#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  dpkg-dev  # apt-get source unpacks JsonCpp's source package (cmake/jsoncpp.cmake)
  clang libclang-rt-14-dev clang-format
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
