#!/usr/bin/env bash
# Compares the dynamic symbol table of a library with the names its headers
# declare: every declared name is exported, and nothing else is.
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
if ! diff <(sort -u "$expected") <(printf '%s\n' "$actual"); then
  echo "dynamic symbols of $library differ from $expected (< declared only, > exported only)"
  exit 1
fi
echo "$(wc -l <"$expected") names, nothing else"
