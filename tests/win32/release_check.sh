#!/usr/bin/env bash
# The Windows zip as a user gets it: scripts/win-release.sh builds it from
# this tree, the zip holds exactly both programs, the README, its docs, the example scenarios and the sample
# conn.ini, and palisor-headless.exe from the unpacked zip runs under Wine
# and tells its version.
# Usage: tests/win32/release_check.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$(mktemp -d)
source "$here/scripts/wine-env.sh"
cleanup() { wine_env_stop; rm -rf "$out"; }
trap cleanup EXIT

"$here/scripts/win-release.sh" "$out/dist"
zips=("$out"/dist/palisor-*-win64.zip)
{ [ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ]; } || fail "no zip in $out/dist"
zip=${zips[0]}
name=$(basename "$zip" .zip)
version=${name#palisor-}
version=${version%-win64}

mkdir "$out/unpacked"
(cd "$out/unpacked" && cmake -E tar xf "$zip")
listing=$(cd "$out/unpacked" && find . -type f | sort | tr '\n' ' ')
# Both programs, the sample conn.ini, and the README with what it links to.
expected=$( (cd "$here" && printf '%s\n' README.md docs/*.md docs/*.png examples/scenarios/* \
                                          conn.ini palisor-headless.exe palisor.exe) | sed "s|^|./$name/|")
expected=$(printf '%s\n' "$expected" | sort | tr '\n' ' ')
[ "$listing" = "$expected" ] || fail "zip holds: $listing; expected: $expected"
echo "ok: the zip holds $expected"
cmp -s "$here/res/conn.ini.sample" "$out/unpacked/$name/conn.ini" || fail "conn.ini is not the sample"

# shellcheck disable=SC2119 # no test COM numbers: only --version runs
wine_env_start >/dev/null
said=$(cd "$out/unpacked/$name" && wine ./palisor-headless.exe --version 2>/dev/null | tr -d '\r')
[ "$said" = "palisor-headless $version" ] || fail "palisor-headless.exe --version said \"$said\", expected $version"
echo "ok: the unpacked palisor-headless.exe says \"$said\""
echo "release check: all passed"
