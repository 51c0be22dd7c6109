#!/usr/bin/env bash
# scripts/run-upload with no terminal (a script, ssh without -t): it says why,
# stops the simulated device and ends with kavendo's status within seconds,
# never waiting on the device.
#   run_upload_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  cat "$out" >&2
  exit 1
}
setsid timeout 120 "$source_dir/scripts/run-upload" </dev/null >"$out" 2>&1
status=$?
[ "$status" -ne 124 ] || fail "run-upload did not end within 120 s"
grep -q "run-upload: no terminal here" "$out" || fail "no word that there is no terminal"
grep -q "needs a terminal" "$out" || fail "kavendo's own word is missing"
grep -q "kavendo ended with exit status $status" "$out" ||
  fail "the script's status ($status) is not kavendo's"
[ "$status" -ne 0 ] || fail "status 0 for a run that never started"
echo "run-upload ended with status $status, without a terminal"
