#!/usr/bin/env bash
# Checks every script with shellcheck and every link of the README and
# docs/ (scripts/check-docs.sh), then builds Palisor and runs every test: a
# normal build (unit, serial, GUI, end-to-end tests, short fault drills and
# soaks; the port and file tests again as an unprivileged user), then all of
# them but the unprivileged repeats under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the threaded reply path (serial tests,
# the window-free program's drills and soak) under ThreadSanitizer, then
# each fuzz target for 20 s, then the Windows build and its tests under
# Wine, then the .deb (scripts/deb.sh: a Release tree of its own) with
# lintian. Tests run two at a time. The native stages build with -Werror: a
# compiler warning fails the run. Prints how long each stage took. Every
# stage states all the build options it relies on, whatever configured its
# folder before.
#   scripts/test.sh --list   configures each test stage and counts its tests
#                            (ctest -N) without building or running them
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
list=""
[ "${1:-}" != --list ] || list=1
"$here/scripts/deps.sh" test
jobs="$(nproc)"
timings=()

source "$here/scripts/list-tests.sh"

# Cheap checks first: a script or a link that is wrong fails in seconds.
if [ -z "$list" ]; then
  (cd "$here" && shellcheck scripts/*.sh tests/*.sh tests/win32/*.sh python/*.sh)
  "$here/scripts/check-docs.sh"
fi

run_suite() { # build-dir sanitizers gui ctest-args...
  local dir="$here/$1" san="$2" gui="$3"; shift 3
  local start=$SECONDS
  echo "== build $dir ${san:+(sanitize: $san)}"
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALISOR_BUILD_TESTS=ON \
        -DPALISOR_BUILD_GUI="$gui" -DPALISOR_SANITIZE="$san" -DPALISOR_WERROR=ON >/dev/null
  if [ -n "$list" ]; then
    list_tests "$dir" "$@"
    return
  fi
  cmake --build "$dir" -j"$jobs"
  # Two at a time on two cores: no test's verdict may depend on the load.
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --no-tests=error "$@")
  timings+=("$(basename "$dir"): $((SECONDS - start)) s")
}

run_suite build "" ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan "address;undefined" ON -LE user
# The window is not part of the threaded path; Qt is not built for TSan.
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan "thread" OFF -L 'serial|headless'
if [ -n "$list" ]; then
  "$here/scripts/test-wine.sh" --list
  exit 0
fi
start=$SECONDS
"$here/scripts/fuzz.sh" 20
timings+=("fuzz: $((SECONDS - start)) s")
start=$SECONDS
"$here/scripts/test-wine.sh" # the Windows build, its tests under Wine
timings+=("windows under wine: $((SECONDS - start)) s")
start=$SECONDS
"$here/tests/win32/release_check.sh" # the Windows zip, built from this clone
timings+=("windows zip: $((SECONDS - start)) s")
start=$SECONDS
deb="$("$here/scripts/deb.sh" | tail -n 1)"
"$here/tests/package_test.sh" "$deb"
timings+=("package: $((SECONDS - start)) s")
printf '== %s\n' "${timings[@]}"
echo "All tests passed."
