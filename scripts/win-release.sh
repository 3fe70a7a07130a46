#!/usr/bin/env bash
# Builds the Windows release: palisor-<version>-win64.zip with both programs
# (palisor.exe and palisor-headless.exe: static MinGW-w64 executables,
# stripped), README-Windows.md (the first steps on Windows), the README with
# a section sending Windows readers there before its first command, the
# changelog, the docs/ pages, the example scenarios and expectations, the
# Python client (python/) and a sample conn.ini.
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
cp "$here/README-Windows.md" "$here/CHANGELOG.md" "$stage/$name/"
# The README's build and test commands are Debian's: before them, its first
# section sends a Windows reader to the first steps.
cat > "$stage/windows-section.md" <<'SECTION'
## On Windows: start here

Unpacked from the Windows zip, Palisor needs no installation, and the
`scripts/` commands below (they build it from its source on Debian) are not
needed. [README-Windows.md](README-Windows.md) has the first steps: which COM
number to choose, a virtual port pair for testing without hardware, starting
`palisor.exe` and `palisor-headless.exe`, polling them, where `conn.ini`
lives and the control pipe. Below, the programs' names lack `.exe`, and
`/tmp/...` and `/dev/...` paths are Linux examples.

SECTION
awk 'NR == FNR { section = section $0 "\n"; next }
     !put && /^## / { printf "%s", section; put = 1 }
     { print }' "$stage/windows-section.md" "$here/README.md" > "$stage/$name/README.md"
mkdir -p "$stage/$name/docs" "$stage/$name/examples/scenarios" "$stage/$name/examples/expect" \
         "$stage/$name/python/palisor" "$stage/$name/python/tests"
cp "$here"/docs/*.md "$here"/docs/*.png "$stage/$name/docs/"
cp "$here"/examples/scenarios/* "$stage/$name/examples/scenarios/"
cp "$here"/examples/expect/* "$stage/$name/examples/expect/"
cp "$here"/python/pyproject.toml "$here"/python/README.md "$here"/python/run_tests.sh "$stage/$name/python/"
cp "$here"/python/palisor/*.py "$stage/$name/python/palisor/"
cp "$here"/python/tests/*.py "$stage/$name/python/tests/"
cp "$here/res/conn.ini.sample" "$stage/$name/conn.ini"

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
echo "wrote $out/$name.zip:"
(cd "$stage" && ls -l "$name")
