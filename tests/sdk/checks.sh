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
