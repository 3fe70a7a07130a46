#!/usr/bin/env bash
# Builds Palisor and runs every test: a normal build (unit, serial, GUI,
# end-to-end tests, short fault drills and soaks), then all of them under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded reply path
# (serial tests, the window-free program's drills and soak) under
# ThreadSanitizer, then each fuzz target for 30 s, then the Windows build
# and its tests under Wine. Prints how long each stage took.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh" test
jobs="$(nproc)"
timings=()

run_suite() { # build-dir sanitizers cmake-options ctest-args...
  local dir="$here/$1" san="$2" options="$3"; shift 3
  local start=$SECONDS
  echo "== build $dir ${san:+(sanitize: $san)}"
  # shellcheck disable=SC2086
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALISOR_SANITIZE="$san" $options >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure "$@")
  timings+=("$(basename "$dir"): $((SECONDS - start)) s")
}

run_suite build "" ""
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan "address;undefined" ""
# The window is not part of the threaded path; Qt is not built for TSan.
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan "thread" "-DPALISOR_BUILD_GUI=OFF" -L 'serial|headless'
start=$SECONDS
"$here/scripts/fuzz.sh" 30
timings+=("fuzz: $((SECONDS - start)) s")
start=$SECONDS
"$here/scripts/test-wine.sh" # the Windows build, its tests under Wine
timings+=("windows under wine: $((SECONDS - start)) s")
start=$SECONDS
"$here/tests/win32/release_check.sh" # the Windows zip, built from this clone
timings+=("windows zip: $((SECONDS - start)) s")
printf '== %s\n' "${timings[@]}"
echo "All tests passed."
