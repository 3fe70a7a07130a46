#!/usr/bin/env bash
# The README's two commands in its order, in a fresh clone of the committed
# tree: scripts/run.sh (built, the window not opened), then scripts/test.sh,
# then both again the other way round. test.sh is asked only to configure
# each stage and count its tests (--list); every count must be above zero,
# and each build folder must hold the options its script states.
# Usage: readme_order_test.sh SOURCE_DIR
set -euo pipefail
source="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

git clone -q "$source" "$work/palisor"
git -C "$work/palisor" checkout -q "$(git -C "$source" rev-parse HEAD)"
cd "$work/palisor"

cached() { # folder variable
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
run_sh() {
  PALISOR_RUN_NO_WINDOW=1 scripts/run.sh >/dev/null
  [ "$(cached build-run PALISOR_BUILD_TESTS)" = OFF ] || fail "run.sh's folder builds the tests"
  [ -x build-run/app/palisor ] || fail "run.sh built no window"
  echo "ok: scripts/run.sh built the window"
}
test_sh() {
  scripts/test.sh --list > "$work/counts" || { cat "$work/counts"; fail "a test stage lists no test"; }
  local stages=0 folder count
  while read -r folder count; do
    [ "$count" -gt 0 ] || fail "$folder: $count tests"
    [ "$(cached "$folder" PALISOR_BUILD_TESTS)" = ON ] || fail "$folder does not build the tests"
    echo "ok: $folder: $count tests"
    stages=$((stages + 1))
  done < <(sed -n 's/^== tests in \([^:]*\): \([0-9]*\)$/\1 \2/p' "$work/counts")
  [ "$stages" -eq 4 ] || { cat "$work/counts"; fail "$stages test stages listed, not 4"; }
}

echo "-- run.sh, then test.sh"
run_sh
test_sh
echo "-- and again: test.sh after run.sh after test.sh"
run_sh
test_sh
