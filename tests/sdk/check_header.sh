#!/usr/bin/env bash
# Compiles the public headers (header_host.c) as every C and C++ standard
# from C89 and C++98 on, with each compiler given, warnings as errors:
#   check_header.sh INCLUDE_DIR CC CXX [CC CXX ...]
# A compiler that is not installed is reported and skipped. A pair written
# "msvc" checks the constructs MSVC sees (clang with an MSVC target: _WIN32
# and wchar_t, no GCC extensions).
set -euo pipefail
include=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
passed=0
failed=0

compile() {
  local label=$1
  shift
  if "$@" -fsyntax-only -I"$include" >"$out/log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $label"
    sed 's/^/  /' "$out/log" | head -20
  fi
}

strict=(-Wall -Wextra -Werror -pedantic-errors)
while (($# >= 2)); do
  cc=$1 cxx=$2
  shift 2
  if [[ "$cc" == msvc ]]; then
    msvc=(clang --target=x86_64-pc-windows-msvc -ffreestanding -fms-extensions -fms-compatibility
          -Wall -Wextra -Werror)
    command -v clang >/dev/null || { echo "skipped: msvc (no clang)"; continue; }
    for std in c89 c99 c11 c17; do
      compile "msvc -std=$std" "${msvc[@]}" -x c -std=$std "$here/header_host.c"
    done
    for std in c++14 c++17 c++20; do
      compile "msvc -std=$std" "${msvc[@]}" -x c++ -std=$std "$here/header_host.cpp"
    done
    continue
  fi
  if ! command -v "$cc" >/dev/null || ! command -v "$cxx" >/dev/null; then
    echo "skipped: $cc / $cxx (not installed)"
    continue
  fi
  for std in c89 c99 c11 c17; do
    compile "$cc -std=$std" "$cc" -x c -std=$std "${strict[@]}" "$here/header_host.c"
  done
  for std in c++98 c++11 c++14 c++17 c++20; do
    compile "$cxx -std=$std" "$cxx" -x c++ -std=$std "${strict[@]}" "$here/header_host.cpp"
  done
done
echo "header checks: $passed passed, $failed failed"
((failed == 0 && passed > 0))
