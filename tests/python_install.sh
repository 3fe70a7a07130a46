#!/usr/bin/env bash
# The Python package installed as its users install it from the source tree,
# offline: pip into a fresh virtual environment (the system's setuptools
# builds it), its pytest plugin found through its entry point, its version
# Palisor's, and one of its tests run against the program from there.
# Usage: python_install.sh SOURCE_TREE PROGRAM VERSION
set -euo pipefail
src="$1" exe="$(realpath "$2")" version="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cp -r "$src/python" "$work/python" # pip builds in the tree it is given
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index --no-build-isolation "$work/python" \
  || fail "pip install ./python"
rm -rf "$work/python/palisor" # what runs now is the installed copy
got="$(cd "$work" && "$work/venv/bin/python" -c 'import palisor; print(palisor.__version__)')"
[ "$got" = "$version" ] || fail "the installed package is version $got, Palisor $version"
echo "ok: pip installed palisor $got"
(cd "$work" && "$work/venv/bin/python" -m pytest -p no:cacheprovider -q --palisor-exe "$exe" \
  "$work/python/tests/test_palisor.py" -k "values or refusals") || fail "the installed plugin's fixtures"
echo "ok: the installed plugin's fixtures run a test"
