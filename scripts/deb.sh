#!/usr/bin/env bash
# Builds the .deb from a Release tree of its own (build-deb/; no tests, no
# sanitizer), stripped, and prints its path on the last line.
# Usage: scripts/deb.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-deb"
"$here/scripts/deps.sh" run
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPALISOR_BUILD_GUI=ON -DPALISOR_BUILD_TESTS=OFF \
      -DPALISOR_SANITIZE= >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >&2)
ls "$build"/packages/palisor_*.deb
