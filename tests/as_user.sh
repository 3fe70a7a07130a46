#!/usr/bin/env bash
# Runs a test command as an ordinary user (uid and gid 65534, no groups), as
# users run the programs: CI runs as root, and root passes checks that users
# fail (TIOCEXCL, file modes). Run as anyone else, the normal test already is
# a user's run: skipped (77). The user gets a fresh working folder of its
# own; the build tree must be readable for it.
# Usage: as_user.sh command [arguments...]
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: not root, the normal run is already a user's"
  exit 77
fi
user=65534
[[ "$1" != */* ]] || set -- "$(realpath "$1")" "${@:2}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chown "$user:$user" "$work"
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }
if ! as_user test -x "$1"; then
  echo "FAIL: uid $user cannot run $1 (make the build tree readable for it)" >&2
  exit 1
fi
cd "$work"
status=0
as_user env HOME="$work" TMPDIR="$work" "$@" || status=$?
exit "$status"
