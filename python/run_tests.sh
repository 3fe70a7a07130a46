#!/usr/bin/env bash
# The package's own tests, from the source tree (PYTHONPATH), four at a time.
# Usage: python/run_tests.sh PROGRAM [pytest arguments...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe="$(realpath "$1")"
shift
cd "$here"
PYTHONPATH="$here" exec /usr/bin/python3 -m pytest -p palisor.pytest_plugin -p no:cacheprovider -n 4 -q \
  --palisor-exe "$exe" tests "$@"
