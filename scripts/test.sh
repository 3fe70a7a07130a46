#!/usr/bin/env bash
# Builds Palisor and runs every test: a normal build, then all tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded serial
# tests under ThreadSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh" test
jobs="$(nproc)"

run_suite() { # build-dir sanitizers ctest-args...
  local dir="$here/$1" san="$2"; shift 2
  echo "== build $dir ${san:+(sanitize: $san)}"
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALISOR_SANITIZE="$san" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure "$@")
}

run_suite build ""
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan "address;undefined"
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan "thread" -L serial
"$here/scripts/test-wine.sh" # the Windows build, its tests under Wine
echo "All tests passed."
