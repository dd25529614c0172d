#!/usr/bin/env bash
# Builds the libraries with clang and -Wthread-safety (warnings are errors),
# checking that every member guarded by a mutex is used under it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset clang-analysis >/dev/null
cmake --build --preset clang-analysis -j "$(nproc)"
echo "clang thread-safety analysis: clean"
