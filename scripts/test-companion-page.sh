#!/usr/bin/env bash
# The companion's page in a real headless browser: Debian's Chromium driven
# by playwright-core (from npm, into the build folder), against
# kestrabar companion --simulate 2 and a game handing over to it. The
# screenshot goes to build/default/companion-page.png (docs/ holds a copy).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if ! command -v chromium >/dev/null && ! command -v chromium-browser >/dev/null; then
  echo "companion page: chromium is missing: run scripts/install-deps.sh (scripts/packages-companion.txt)" >&2
  exit 1
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "${KVR_JOBS:-4}" --target kestrabar kvr_game_host >/dev/null
npm_dir="$root/build/default/companion-page-npm"
if [[ ! -d "$npm_dir/node_modules/playwright-core" ]]; then
  mkdir -p "$npm_dir"
  echo '{"private": true}' >"$npm_dir/package.json"
  npm install --prefix "$npm_dir" --no-audit --no-fund --no-package-lock playwright-core@1.66.1 >/dev/null
fi
KESTRABAR_TOOL="$root/build/default/kestrabar" \
  KESTRABAR_GAME="$root/build/default/tests/companion/kvr_game_host" \
  KESTRABAR_NODE_PATH="$npm_dir/node_modules" \
  KESTRABAR_SCREENSHOT="$root/build/default/companion-page.png" \
  python3 tests/companion/test_companion.py -v PageInBrowser
