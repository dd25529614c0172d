# What the SDK check scripts share (sourced): a scratch folder removed on
# exit, and pass/fail counting.
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
# Prints "<what>: N passed, M failed" and fails when anything failed.
summary() {
  echo "$1: $passed passed, $failed failed"
  ((failed == 0))
}

# The product's export names (from its .def) and the simulator's (those and
# the KestrabarSim* declarations of the header given), one per line, sorted.
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
api_names() {
  sed -n '/^EXPORTS/,$p' "$source_root/src/platform/win32/exports.def" | sed 's/;.*//' |
    awk 'NF && $1 != "EXPORTS" { print $1 }' | LC_ALL=C sort
}
sim_names() {
  (api_names
    grep -o '^KESTRABARVR_API .*KestrabarSim[A-Za-z0-9_]*(' "$1" | grep -o 'KestrabarSim[A-Za-z0-9_]*') |
    LC_ALL=C sort -u
}
