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
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits for a condition, 10 s at the most.
wait_for() {
  local end=$((SECONDS + 10))
  until eval "$1"; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for: $1"
    sleep 0.05
  done
}

for n in 3 4; do
  socat pty,raw,echo=0,link="$work/com$n" pty,raw,echo=0,link="$work/backend$n" 2>/dev/null &
  pids+=($!)
done
wait_for '[ -e com3 ] && [ -e backend3 ] && [ -e com4 ] && [ -e backend4 ]'

{
  printf '[Config]\nPORT_232=3\nPORT_485=4\n'
  printf 'val232_1=1a2\nval232_2=12 34\nval232_3=ffff\nval232_4=10000\nval232_5=-5\nval232_16=0x1A\n'
  printf 'val485_Addr1=1\nval485_Addr2=2\nval485_Addr3=05\nval485_Value3=1f\n'
  printf 'val485_Addr4=7\nval485_Value4=12345678\n'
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

# mbpoll prints "[n]: <tab>0xABCD" per register.
registers() { # slave count device
  mbpoll -m rtu -b 9600 -P none -a "$1" -r 1 -c "$2" -t 4:hex -1 -o 2 "$3" \
    | sed -n 's/^\[\([0-9]*\)\]:[[:space:]]*\(0x[0-9A-F]*\).*/\2/p' | tr '\n' ' '
}
expect() { # what got expected
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
  echo "ok: $1"
}

expect "232 channel, 16 registers" "$(registers 1 16 backend3)" \
  "0x01A2 0x1234 0xFFFF 0x0000 0x0005 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x001A "
fixed="0x0000 0x4558 0x0000 0x0000 0x0001 0x00FF 0x0000 0xC800 0x0000 0xF401 0x0000 0x0000 "
expect "485 device 5, 14 registers" "$(registers 5 14 backend4)" "0x0000 0x001F $fixed"
expect "485 device 7, 14 registers" "$(registers 7 14 backend4)" "0x1234 0x5678 $fixed"

raw() { # device request-bytes reply-length
  exec 3<>"$1"
  printf "$2" >&3
  timeout 5 head -c "$3" <&3 | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //'
  exec 3>&-
}
expect "232 raw frame" "$(raw backend3 '\x01\x03\x00\x00\x00\x10\x44\x06' 37)" \
  "01 03 20 01 a2 12 34 ff ff 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1a 7a 80 "
expect "485 raw frame" "$(raw backend4 '\x05\x03\x00\x00\x00\x0e\xc5\x8a' 33)" \
  "05 03 1c 00 00 00 1f 00 00 45 58 00 00 00 00 00 01 00 ff 00 00 c8 00 00 00 f4 01 00 00 00 00 74 5c "

grep -q "^val485_Value3=00 00 00 1f$" conn.ini || fail "slot 3 value not saved"
grep -q "^val232_4=100 00$" conn.ini || fail "channel 4 not normalised"
echo "end-to-end: all passed"
