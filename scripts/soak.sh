#!/usr/bin/env bash
# Builds an optimised Palisor and soaks each program: both channels polled at
# once for SECONDS (default 600), every reply checked, the responder's
# memory, descriptors and threads sampled.
# Usage: scripts/soak.sh [SECONDS] [palisor|palisor-headless ...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(palisor palisor-headless)
"$here/scripts/deps.sh" test
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPALISOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target soak "${programs[@]}" >/dev/null
status=0
for program in "${programs[@]}"; do
  exe="$build/app/$program"
  [ -x "$exe" ] || exe="$build/headless/$program"
  echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$build/bench/soak" --exe "$exe" --seconds "$seconds" --sample-seconds 5 || status=1
  echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
done
exit $status
