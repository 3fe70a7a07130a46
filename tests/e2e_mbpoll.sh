#!/usr/bin/env bash
# End to end: the built palisor program (offscreen) on two socat
# pseudo-terminal pairs, polled by mbpoll as a monitoring backend would,
# plus one raw frame per channel compared byte for byte.
# Usage: e2e_mbpoll.sh path/to/palisor
set -euo pipefail
palisor="$1"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
source "$(cd "$(dirname "$0")" && pwd)/e2e_checks.sh"
cd "$work"

for n in 3 4; do
  socat pty,raw,echo=0,link="$work/com$n" pty,raw,echo=0,link="$work/backend$n" 2>/dev/null &
  pids+=($!)
done
wait_for '[ -e com3 ] && [ -e backend3 ] && [ -e com4 ] && [ -e backend4 ]'

{
  e2e_config
  printf '[Ports]\n'
  for n in $(seq 1 255); do
    case $n in 3|4) printf 'COM%d=%s/com%d\n' "$n" "$work" "$n" ;; *) printf 'COM%d=\n' "$n" ;; esac
  done
} > conn.ini

QT_QPA_PLATFORM=offscreen "$palisor" 2>palisor.err &
pid=$!
pids+=($pid)
# Ready once the program holds both devices. Its descriptors tell, without
# taking the lock that its own port scan and open need.
holds() { ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "-> $(readlink -f "$1")\$"; }
wait_for 'holds com3 && holds com4'

e2e_check_polls backend3 backend4 conn.ini
echo "end-to-end: all passed"
