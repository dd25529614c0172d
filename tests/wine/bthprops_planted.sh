#!/usr/bin/env bash
# A game's folder holds a planted bthprops.cpl next to the game and the DLL.
# Wine is told to prefer a native bthprops.cpl wherever one is found; the
# library must still take the system's (Wine's own, which reports no radio
# with error 120) and never load the planted copy.
# Usage: bthprops_planted.sh WINE_RUN HOST_EXE DLL PLANTED_CPL LOG_DIR
set -euo pipefail
wine_run=$1 host=$2 dll=$3 planted=$4 logs=$5
game="$logs/planted-game"
rm -rf "$game"
mkdir -p "$game"
cp "$host" "$dll" "$game/"
cp "$planted" "$game/bthprops.cpl"

status=0
KVR_WINE_DLLOVERRIDES="bthprops.cpl=n,b" \
  "$wine_run" "$game/$(basename "$host")" api "$game/$(basename "$dll")" "$logs/planted-api.log" ||
  status=1
if [[ -e "$game/planted-bthprops-loaded.txt" ]]; then
  echo "FAIL: the planted bthprops.cpl in the game's folder was loaded"
  status=1
else
  echo "the planted bthprops.cpl was not loaded"
fi
exit "$status"
