#!/usr/bin/env bash
# Cross-builds the Windows test programs with MinGW-w64 and runs them under
# Wine in a fresh prefix (scripts/wine-env.sh). Usage: scripts/test-wine.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps-wine.sh"
build="$here/build-mingw"

echo "== build $build (MinGW-w64)"
cmake -S "$here/tests/wine" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j2

source "$here/scripts/wine-env.sh"
wine_env_trap
wine_env_start 5
(cd "$build" && ctest --output-on-failure -L wine)
