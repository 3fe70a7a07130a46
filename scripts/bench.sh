#!/usr/bin/env bash
# Builds an optimised Palisor and runs the reply benchmark. Arguments go to
# reply_bench, e.g.: scripts/bench.sh --polls 1000 --runs 3 --long 1000000
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh" test
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPALISOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j"$(nproc)" --target reply_bench >/dev/null
exec "$here/build-bench/bench/reply_bench" "$@"
