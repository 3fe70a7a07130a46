# shellcheck shell=bash
# Sourced by the test scripts: counts a configured folder's tests without
# building or running them.
# Prints "== tests in FOLDER: N"; fails at none (ctest -N does not).
list_tests() { # build-dir ctest-args...
  local dir="$1" count
  shift
  count="$(cd "$dir" && ctest -N "$@" | sed -n 's/^Total Tests: //p')"
  echo "== tests in $(basename "$dir"): $count"
  [ "${count:-0}" -gt 0 ]
}
