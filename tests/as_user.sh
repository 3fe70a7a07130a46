#!/usr/bin/env bash
# Runs a test command as an ordinary user (uid and gid 65534, no groups), as
# users run the programs: CI runs as root, and root passes checks that users
# fail (TIOCEXCL, file modes). Run as anyone else, the normal test already is
# a user's run: skipped (77). The user gets a fresh working folder of its
# own. What the user cannot reach where it lies (a clone in root's home, or
# in a folder of mode 0700) it runs from copies in that folder: each program
# or file named on the command line, a script with the folder it sources
# its helpers from.
# Usage: as_user.sh command [arguments...]
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: not root, the normal run is already a user's"
  exit 77
fi
user=65534
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }
[[ "$1" != */* ]] || set -- "$(realpath "$1")" "${@:2}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chown "$user:$user" "$work"
if ! as_user test -x "$work"; then # TMPDIR is in a folder closed to the user
  rm -rf "$work"
  work="$(mktemp -d -p /tmp)"
  chown "$user:$user" "$work"
fi

# The path the user runs `path` from: itself when it can read it, else a
# copy (a script's whole folder, for the files it sources).
reachable() {
  local path="$1" copy
  if as_user test -r "$path"; then
    printf '%s\n' "$path"
    return
  fi
  copy="$(mktemp -d -p "$work" copy.XXXXXX)"
  if [ "$(head -c 2 "$path")" = "#!" ]; then
    cp -r "$(dirname "$path")/." "$copy/"
  else
    cp -p "$path" "$copy/"
  fi
  chown -R "$user:$user" "$copy"
  printf '%s\n' "$copy/$(basename "$path")"
}

args=()
for arg in "$@"; do
  if [[ "$arg" == /* && -f "$arg" ]]; then
    arg="$(reachable "$arg")"
  fi
  args+=("$arg")
done
if ! as_user test -x "${args[0]}"; then
  echo "FAIL: uid $user cannot run ${args[0]}" >&2
  exit 1
fi
cd "$work"
status=0
as_user env HOME="$work" TMPDIR="$work" "${args[@]}" || status=$?
exit "$status"
