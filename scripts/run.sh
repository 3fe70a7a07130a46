#!/usr/bin/env bash
# Builds Palisor and opens its window. conn.ini is kept in the folder this
# script is started from. The build folder, build-run/, is this script's
# own: the tests' build/ keeps its options whichever script ran last.
# PALISOR_RUN_NO_WINDOW=1 builds without opening the window.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-run"
"$here/scripts/deps.sh" run
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALISOR_BUILD_GUI=ON \
      -DPALISOR_BUILD_TESTS=OFF -DPALISOR_SANITIZE= >/dev/null
cmake --build "$build" -j"$(nproc)" --target palisor palisor-headless
[ -z "${PALISOR_RUN_NO_WINDOW:-}" ] || { echo "built: $build/app/palisor, $build/headless/palisor-headless"; exit 0; }
exec "$build/app/palisor"
