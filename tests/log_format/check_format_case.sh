#!/usr/bin/env bash
# Compiles one case of format_cases.cpp and checks the outcome: `valid`
# compiles; every other case fails, with the diagnostic that names its
# fault (so a case cannot pass by failing for an unrelated reason).
# Usage: check_format_case.sh COMPILER SOURCE_DIR CASE EXPECTED_TEXT
set -uo pipefail
compiler=$1
source_dir=$2
case_name=$3
expected=$4
here=$(cd "$(dirname "$0")" && pwd)
output=$("$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$source_dir/src" \
  -I"$source_dir/include" "-DCASE_$case_name" "$here/format_cases.cpp" 2>&1)
status=$?
if [[ "$case_name" == valid ]]; then
  ((status == 0)) && exit 0
  echo "the valid calls do not compile:"; echo "$output"; exit 1
fi
if ((status == 0)); then echo "case $case_name compiled, but must not"; exit 1; fi
if ! grep -q -- "$expected" <<<"$output"; then
  echo "case $case_name failed without \"$expected\":"; echo "$output" | head -30; exit 1
fi
echo "case $case_name refused: $expected"
