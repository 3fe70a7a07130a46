#!/usr/bin/env bash
# Cross-builds Palisor for Windows with MinGW-w64 (build-mingw/) and runs the
# Windows programs' tests under Wine: a fresh prefix in a temporary folder
# whose COM ports are pseudo-terminals, a virtual display, the line server
# the unit tests play the backend through. Installs what is missing.
# Usage: scripts/test-wine.sh [ctest arguments]
#        scripts/test-wine.sh --list   configure and count the tests only
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps-wine.sh"
build="${PALISOR_WINE_BUILD:-$here/build-mingw}" # another folder: PALISOR_WINE_BUILD

echo "== build $build (MinGW-w64)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALISOR_BUILD_TESTS=ON -DPALISOR_SANITIZE= \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
if [ "${1:-}" = --list ]; then
  source "$here/scripts/list-tests.sh"
  list_tests "$build"
  exit
fi
cmake --build "$build" -j2

source "$here/scripts/wine-env.sh"
helpers=()
stop_helpers() {
  local p
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  wine_env_stop
}
wine_env_trap
trap stop_helpers EXIT

# The display comes first: Wine's desktop process takes it when it starts.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
helpers+=($!)
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
DISPLAY=":$(cat "$display_file")"
export DISPLAY
rm -f "$display_file"

# COM3 and COM4: the programs' end-to-end ports; COM20-25: the unit tests'
# lines (tests/support/com_line_win32.cpp).
test_coms=(20 21 22 23 24 25)
wine_env_start 3 4 "${test_coms[@]}"
# As on a Chinese Windows: code page 936, zh-CN.
wine_env_chinese_locale

links=()
for n in "${test_coms[@]}"; do links+=(--link "$n=$(wine_env_port_link "$n")"); done
port_file=$PALISOR_WINE_DIR/line-server-port
python3 "$here/tests/wine/line_server.py" --port-file "$port_file" "${links[@]}" &
helpers+=($!)
for _ in $(seq 200); do [ -s "$port_file" ] && break; sleep 0.05; done
[ -s "$port_file" ] || { echo "line server did not start" >&2; exit 1; }
PALISOR_LINE_SERVER_PORT=$(cat "$port_file")
export PALISOR_LINE_SERVER_PORT PALISOR_TEST_COMS="${test_coms[*]}"
# Wine's serial code asks a pty for modem lines, which a pty refuses.
export LD_PRELOAD="$build/tests/wine/tiocm_shim.so"

(cd "$build" && ctest --output-on-failure --no-tests=error "$@")
