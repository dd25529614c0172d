#!/usr/bin/env bash
# The Linux SDK as a game developer gets it, from a configured and built
# build folder:
#   1. `cmake --install` into a temporary prefix; the consumer project
#      (tests/sdk/consumer) find_packages it and its C, C++ and product hosts
#      run against the simulator;
#   2. `cpack -G TGZ` makes the archive; it holds what the install holds (a
#      table of files it must hold below), its libraries need no JsonCpp
#      (ldd) and export only the C names, and unpacked elsewhere it serves
#      the consumer project and a pkg-config build as well;
#   3. what its README tells a user to run: the tool from bin/ on the
#      simulator, and the example project built against the archive. Every
#      path the README names is in the archive.
# Usage: check_linux_sdk.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/checks.sh"
run() { # label, command...: the command's output goes to a log, shown on failure
  local label=$1
  shift
  if "$@" >"$work/last.log" 2>&1; then ok; else
    fail "$label"
    tail -40 "$work/last.log"
  fi
}

# Builds and runs the consumer project against an SDK under $1.
consume() {
  local sdk=$1 name=$2
  local out="$work/consumer-$name"
  run "$name: configure the consumer (find_package)" \
    cmake -S "$here/consumer" -B "$out" -G Ninja -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release
  run "$name: build the consumer" cmake --build "$out"
  for host in host_c host_cpp host_product; do
    if [[ -x "$out/$host" ]]; then
      # The library's log is standard output; the checks report on stderr.
      (cd "$work" && "$out/$host" >"$out/$host.log") 2>"$out/$host.result" && ok ||
        { fail "$name: $host"; cat "$out/$host.result"; tail -20 "$out/$host.log"; }
      sed "s/^/  $name: /" "$out/$host.result"
    else
      [[ "$host" == host_product ]] && ! [[ -e "$sdk/lib/libKestrabarVR_API_x64.so" ]] ||
        fail "$name: $host was not built"
    fi
  done
}

echo "--- cmake --install"
prefix="$work/prefix"
run "cmake --install" cmake --install "$build" --prefix "$prefix"
consume "$prefix" install

echo "--- cpack -G TGZ"
version=$(sed -n 's/^#define KESTRABARVR_VERSION_STR "\(.*\)"$/\1/p' "$prefix/include/KestrabarVR_API.h")
archive="$build/KestrabarVR-SDK-$version-linux-$(uname -m).tar.gz"
rm -f "$archive"
run "cpack -G TGZ" bash -c "cd '$build' && cpack -G TGZ"
if [[ -f "$archive" ]]; then ok; else fail "no $archive"; fi
mkdir -p "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked"
top="$work/unpacked/$(basename "$archive" .tar.gz)"
[[ -d "$top" ]] && ok || fail "the archive has no top folder $(basename "$top")"

# Same files as the install, except the per-configuration target file, and
# the README and examples: with the documents in an install, at the top of
# the archive.
docdir=share/doc/KestrabarVR
for path in README.md examples/sim_kick.c examples/CMakeLists.txt; do
  [[ -f "$prefix/$docdir/$path" ]] && ok || fail "the install lacks $docdir/$path"
  [[ ! -e "$prefix/$path" ]] && ok || fail "the install has $path at the prefix's top"
done
list() { (cd "$1" && find . \( -type f -o -type l \) | grep -v 'KestrabarVRTargets-' |
  sed -e "s|^\./$docdir/README.md\$|./README.md|" -e "s|^\./$docdir/examples/|./examples/|" | LC_ALL=C sort); }
if diff <(list "$prefix") <(list "$top") >"$work/diff"; then ok; else
  fail "archive and install differ"; cat "$work/diff"; fi
wanted=(README.md include/KestrabarVR_API.h include/KestrabarVR_Ext.h include/KestrabarVR_Sim.h
  lib/libKestrabarVR_API_x64_sim.so bin/libKestrabarVR_API_x64_sim.so bin/kestrabar bin/kestrabar-companion
  lib/cmake/KestrabarVR/KestrabarVRConfig.cmake lib/pkgconfig/kestrabarvr-sim.pc
  share/kestrabarvr/bindings/csharp/KestrabarVR.cs share/kestrabarvr/bindings/python/kestrabar.py
  examples/CMakeLists.txt examples/sim_kick.c share/doc/KestrabarVR/engines.md)
if [[ -e "$build/libKestrabarVR_API_x64.so" ]]; then
  wanted+=(lib/libKestrabarVR_API_x64.so bin/libKestrabarVR_API_x64.so lib/pkgconfig/kestrabarvr.pc)
fi
for path in "${wanted[@]}"; do
  [[ -e "$top/$path" ]] && ok || fail "the archive lacks $path"
done

# The README's paths (in backticks, with a slash, without placeholders) are
# the archive's own.
grep -o '`[^`]*`' "$top/README.md" | tr -d '`' | awk '{ print $1 }' |
  grep -E '^(bin|lib|include|share|examples)/' | grep -v '[<>*]' | sort -u >"$work/readme-paths"
while read -r path; do
  [[ -e "$top/$path" ]] && ok || fail "README.md names $path, which the archive lacks"
done <"$work/readme-paths"
[[ -s "$work/readme-paths" ]] && ok || fail "README.md names no path of the archive"

echo "--- what the README has a user run"
run "bin/kestrabar --simulate 2 status" bash -c "cd '$top' && bin/kestrabar --simulate 2 status"
grep -q "KestrabarVR 0002" "$work/last.log" && ok || fail "the tool's status lists no simulated device"
run "configure the example" cmake -S "$top/examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$top"
run "build the example" cmake --build "$work/example"
run "run the example" "$work/example/sim_kick_example"

echo "archive: $(basename "$archive"), $(stat -c %s "$archive") bytes"
(cd "$top" && find . -type f -printf '  %-58p %9s bytes\n' -o -type l -printf '  %-58p -> %l\n' | LC_ALL=C sort)
for lib in "$top"/lib/libKestrabarVR_API_x64*.so.*.*; do
  echo "ldd $(basename "$lib"):"
  ldd "$lib" | sed 's/ (0x[0-9a-f]*)//; s/^/ /'
  if ldd "$lib" | grep -ci jsoncpp >/dev/null; then fail "$(basename "$lib") needs a JsonCpp library"; else ok; fi
  # libsystemd and libbluetooth are opened at run time, when first needed.
  if readelf -d "$lib" | grep NEEDED | grep -E 'libsystemd|libbluetooth'; then
    fail "$(basename "$lib") is linked with libsystemd or libbluetooth"; else ok; fi
  # Exactly the C exports, nothing of JsonCpp or the C++ runtime.
  case "$lib" in
    *_sim.so.*) want=$(sim_names "$top/include/KestrabarVR_Sim.h") ;;
    *) want=$(api_names) ;;
  esac
  got=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | LC_ALL=C sort)
  if [[ "$got" == "$want" ]]; then ok; else
    fail "$(basename "$lib") exports other names than the C exports"
    diff <(echo "$want") <(echo "$got") | head -20 || true
  fi
  echo "  $(grep -c . <<<"$got") exported names"
done

consume "$top" archive

echo "--- pkg-config"
export PKG_CONFIG_PATH="$top/lib/pkgconfig"
if cc -std=c99 -Wall -Wextra -Werror -o "$work/host_pkgconfig" "$here/consumer/host.c" \
  $(pkg-config --cflags --libs kestrabarvr-sim) 2>"$work/pc.log"; then
  ok
  (cd "$work" && LD_LIBRARY_PATH="$top/lib" "$work/host_pkgconfig" >"$work/host_pkgconfig.log") \
    2>"$work/host_pkgconfig.result" && ok || { fail "pkg-config host"; cat "$work/host_pkgconfig.result"; }
  sed 's/^/  pkg-config: /' "$work/host_pkgconfig.result"
else
  fail "pkg-config build"; cat "$work/pc.log"
fi

summary "Linux SDK checks"
