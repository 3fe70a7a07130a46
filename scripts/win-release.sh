#!/usr/bin/env bash
# Builds the Windows release: palisor-<version>-win64.zip with both programs
# (palisor.exe and palisor-headless.exe: static MinGW-w64 executables,
# stripped), the README with the docs/ pages it links to, the example
# scenarios and a sample conn.ini.
# Usage: scripts/win-release.sh [output folder, default dist/]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$here/dist}")"
"$here/scripts/apt-ensure.sh" cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 imagemagick
build="$here/build-win-release"

echo "== build $build (MinGW-w64, Release)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPALISOR_BUILD_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j2

version=$(sed -n 's/^#define PALISOR_VERSION "\(.*\)"$/\1/p' "$build/generated/palisor_version.h")
[ -n "$version" ] || { echo "no version in $build/generated/palisor_version.h" >&2; exit 1; }
name="palisor-$version-win64"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
for exe in win32/palisor.exe headless/palisor-headless.exe; do
  [ -f "$build/$exe" ] || { echo "no $exe built" >&2; exit 1; }
  x86_64-w64-mingw32-strip -o "$stage/$name/$(basename "$exe")" "$build/$exe"
done
cp "$here/README.md" "$stage/$name/README.md"
mkdir -p "$stage/$name/docs" "$stage/$name/examples/scenarios"
cp "$here"/docs/*.md "$here"/docs/*.png "$stage/$name/docs/"
cp "$here"/examples/scenarios/* "$stage/$name/examples/scenarios/"
cp "$here/res/conn.ini.sample" "$stage/$name/conn.ini"

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
echo "wrote $out/$name.zip:"
(cd "$stage" && ls -l "$name")
