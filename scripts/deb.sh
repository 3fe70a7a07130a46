#!/usr/bin/env bash
# Builds the .deb from a Release tree of its own (build-deb/; no tests, no
# sanitizer), stripped, and prints its path on the last line. dpkg-buildflags
# needs dpkg-dev (scripts/deps.sh test).
# Usage: scripts/deb.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-deb"
"$here/scripts/deps.sh" test
# Debian's hardening flags (fortify, stack protector, full RELRO, bind now).
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPALISOR_BUILD_GUI=ON -DPALISOR_BUILD_TESTS=OFF \
      -DPALISOR_SANITIZE= -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >&2)
ls "$build"/packages/palisor_*.deb
