#!/usr/bin/env bash
# The main job: installs what is missing, builds the default preset's tool,
# simulator library and companion, and runs the kestrabar demo on three
# simulated devices. Extra arguments go to the demo (for example --companion).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --base
echo "Building (build/default) ..."
log=build/demo-build.log
mkdir -p build
if ! { cmake --preset default && cmake --build --preset default -j "$(nproc)" \
         --target kestrabar KestrabarVR_API_x64_sim kestrabar-companion; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "The build failed; the whole log is in $log" >&2
  exit 1
fi
exec build/default/kestrabar demo --simulate 3 "$@"
