#!/usr/bin/env bash
# Style and structure checks of the whole tree, in well under two minutes:
#  - clang-format: every C and C++ file of the repository is formatted
#    (.clang-format; Debian's clang-format 14);
#  - scripts/check-layers.sh: every include follows docs/architecture.md;
#  - clang-tidy (.clang-tidy) on every source file of src/, tools/ and
#    layers/ that the default build compiles, but the files listed below.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
jobs=${KVR_JOBS:-$(nproc)}

echo "--- clang-format"
if git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror; then
  echo "clang-format: clean"
else
  echo "clang-format: run clang-format -i on the files above" >&2
  status=1
fi

echo "--- layers"
scripts/check-layers.sh || status=1
# Outside a git work tree the check has no files to read: it must fail, not
# pass on nothing.
outside=$(mktemp -d)
mkdir "$outside/scripts" && cp scripts/check-layers.sh "$outside/scripts/"
if bash "$outside/scripts/check-layers.sh" >/dev/null 2>&1; then
  echo "check-layers: passed outside a git work tree" >&2
  status=1
else
  echo "check-layers: fails outside a git work tree, as it must"
fi
rm -rf "$outside"

echo "--- clang-tidy"
# Files with findings that their owners have still to fix (each finding is
# fixed, or kept with a NOLINT(check) and the reason). A file leaves the list
# once it is clean; no file joins it.
pending=(
  src/log/log_writer.cpp
  tools/kestrabar/channels_file.cpp
  tools/kestrabar/cli.cpp
  tools/kestrabar/commands/demo.cpp
  tools/kestrabar/console.cpp
  tools/kestrabar/session.cpp
)
cmake --preset default >/dev/null
skip=$(IFS='|'; echo "${pending[*]//./\\.}")
# Every source file of the three folders in the default build's compile
# database, less the pending ones (run-clang-tidy matches files by regex).
if run-clang-tidy -p build/default -j "$jobs" -quiet \
  "^$PWD/(?!($skip)\$)(src|tools|layers)/.*\\.cpp\$" >build/default/clang-tidy.log 2>&1; then
  echo "clang-tidy: clean ($(grep -c '^clang-tidy' build/default/clang-tidy.log) files)"
else
  grep -v -E '^[0-9]+ warnings? generated|^Suppressed|^Use -header-filter|^clang-tidy' \
    build/default/clang-tidy.log >&2 || true
  echo "clang-tidy: findings above (build/default/clang-tidy.log)" >&2
  status=1
fi

exit "$status"
