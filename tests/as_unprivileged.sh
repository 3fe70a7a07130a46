#!/usr/bin/env bash
# Runs a test program as a user who is not root (nobody), as users run
# Palisor, in a fresh folder that user may write; as is when not root.
#   as_unprivileged.sh PROGRAM [ARGS...]
set -euo pipefail
if [ "$(id -u)" != 0 ]; then exec "$@"; fi
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
chmod 0777 "$folder"
cd "$folder"
TMPDIR="$folder" setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
