#!/usr/bin/env bash
# Builds the .deb from a finished build tree, unpacks it into a temporary
# root and runs the window-free program from there.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb="$(ls "$work"/out/palisor_*.deb)"
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n 's/^ *Depends: /depends: /p'
dpkg-deb --contents "$deb" > "$work/contents"
grep -q './usr/bin/palisor-headless$' "$work/contents" || { echo "FAIL: no palisor-headless in the package"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
version="$("$work/root/usr/bin/palisor-headless" --version)"
[ "$version" = "palisor-headless $(sed -n 's/.*PALISOR_VERSION "\(.*\)"/\1/p' "$build/generated/palisor_version.h")" ] \
  || { echo "FAIL: --version printed '$version'"; exit 1; }
echo "ok: $version runs from the unpacked package"
