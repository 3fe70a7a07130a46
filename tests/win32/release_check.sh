#!/usr/bin/env bash
# The Windows zip as a user gets it: scripts/win-release.sh builds it from
# this tree, the zip holds exactly both programs, README-Windows.md, the
# README, the changelog, the docs, the example scenarios and the sample
# conn.ini; every relative link of every Markdown file in it leads to a file
# in it; its README sends Windows readers to README-Windows.md before its
# first command; and palisor-headless.exe from the unpacked zip runs under
# Wine and tells its version.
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
# Both programs, the sample conn.ini, the first steps, the README and what it links to.
expected=$( (cd "$here" && printf '%s\n' README-Windows.md README.md CHANGELOG.md docs/*.md docs/*.png \
                                          examples/scenarios/* examples/expect/* python/pyproject.toml python/README.md \
                                          python/run_tests.sh python/palisor/*.py python/tests/*.py \
                                          conn.ini palisor-headless.exe palisor.exe) \
              | sed "s|^|./$name/|")
expected=$(printf '%s\n' "$expected" | sort | tr '\n' ' ')
[ "$listing" = "$expected" ] || fail "zip holds: $listing; expected: $expected"
echo "ok: the zip holds $expected"
cmp -s "$here/res/conn.ini.sample" "$out/unpacked/$name/conn.ini" || fail "conn.ini is not the sample"
"$here/scripts/check-docs.sh" --links-only "$out/unpacked/$name" \
  || fail "a link of a Markdown file in the zip leads to no file in it (above)"
echo "ok: every relative link of the zip's Markdown files leads to a file in it"
first=$(awk '/README-Windows\.md/ { print "first steps"; exit }
             /^(    |```)/ { print "command: " $0; exit }' "$out/unpacked/$name/README.md")
[ "$first" = "first steps" ] || fail "the zip's README shows a $first before it names README-Windows.md"
echo "ok: the zip's README names README-Windows.md before its first command"

# shellcheck disable=SC2119 # no test COM numbers: only --version runs
wine_env_start >/dev/null
said=$(cd "$out/unpacked/$name" && wine ./palisor-headless.exe --version 2>/dev/null | tr -d '\r')
[ "$said" = "palisor-headless $version" ] || fail "palisor-headless.exe --version said \"$said\", expected $version"
echo "ok: the unpacked palisor-headless.exe says \"$said\""
echo "release check: all passed"
