#!/usr/bin/env bash
# Builds Palisor and opens its window. conn.ini is kept in the folder this
# script is started from.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh" run
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALISOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target palisor
exec "$here/build/app/palisor"
