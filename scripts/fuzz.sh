#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS
# (default 30), from the seeds in fuzz/corpus/ plus what earlier runs found
# (build-fuzz/corpus/; the tree's seeds are never written). Prints, per
# target: runs, inputs kept, crashes, hangs (an input over 10 s) and leaks.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
"$here/scripts/deps.sh" test
build="$here/build-fuzz"
CC=clang CXX=clang++ cmake -S "$here/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

status=0
for target in value_text profile_file receive_framer scenario_file recording; do
  corpus="$build/corpus/$target"
  log="$build/$target.log"
  mkdir -p "$corpus"
  rc=0
  "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$corpus" "$here/fuzz/corpus/$target" >"$log" 2>&1 || rc=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  kept="$(find "$corpus" -type f | wc -l)"
  crashes=0 hangs=0 leaks=0
  if [ "$rc" -ne 0 ]; then
    status=1
    if grep -q "ERROR: libFuzzer: timeout" "$log"; then hangs=1
    elif grep -q "ERROR: LeakSanitizer" "$log"; then leaks=1
    else crashes=1; fi
    tail -40 "$log" >&2
  fi
  printf 'fuzz %-15s %3s s  runs %s, inputs kept %s, failed %d, crashes %d, hangs %d, leaks %d\n' \
    "$target" "$seconds" "${runs:-0}" "$kept" "$((rc != 0))" "$crashes" "$hangs" "$leaks"
done
exit $status
