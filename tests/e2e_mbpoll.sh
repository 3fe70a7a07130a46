#!/usr/bin/env bash
# End to end: a built Palisor program polled by mbpoll, as a monitoring
# backend would, through virtual ports (COMn=pty:PATH), plus one raw frame per
# channel compared byte for byte. The same table of cases runs for the window
# (offscreen) and for palisor-headless; the window-free program's own promises
# (its log on stdout, exit statuses) follow.
# Usage: e2e_mbpoll.sh window|headless path/to/program
set -euo pipefail
kind="$1"
program="$2"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() { echo "FAIL ($kind): $*" >&2; [ -f out.txt ] && sed 's/^/  stdout: /' out.txt >&2; exit 1; }
# Waits for a condition, 10 s at the most.
wait_for() {
  local end=$((SECONDS + 10))
  until eval "$1"; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for: $1"
    sleep 0.05
  done
}
expect() { # what got expected
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
  echo "ok ($kind): $1"
}

write_config() {
  printf '[Config]\nPORT_232=3\nPORT_485=4\n'
  printf 'val232_1=1a2\nval232_2=12 34\nval232_3=ffff\nval232_4=10000\nval232_5=-5\nval232_16=0x1A\n'
  printf 'val485_Addr1=1\nval485_Addr2=2\nval485_Addr3=05\nval485_Value3=1f\n'
  printf 'val485_Addr4=7\nval485_Value4=12345678\n'
  printf '[Ports]\nCOM3=pty:%s/backend3\nCOM4=pty:%s/backend4\n' "$work" "$work"
  for n in $(seq 1 255); do case $n in 3|4) ;; *) printf 'COM%d=\n' "$n" ;; esac; done
}

start() { # extra arguments for the program
  if [ "$kind" = window ]; then
    QT_QPA_PLATFORM=offscreen "$program" "$@" >out.txt 2>err.txt &
  else
    "$program" "$@" >out.txt 2>err.txt &
  fi
  pid=$!
  pids+=($pid)
}
# The virtual ports are up once both links point at terminals.
ports_up() { [ -c backend3 ] && [ -c backend4 ]; }

# mbpoll prints "[n]: <tab>0xABCD" per register.
registers() { # slave count device
  mbpoll -m rtu -b 9600 -P none -a "$1" -r 1 -c "$2" -t 4:hex -1 -o 2 "$3" \
    | sed -n 's/^\[\([0-9]*\)\]:[[:space:]]*\(0x[0-9A-F]*\).*/\2/p' | tr '\n' ' '
}
raw() { # device request-bytes reply-length
  exec 3<>"$1"
  printf "$2" >&3
  timeout 5 head -c "$3" <&3 | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //'
  exec 3>&-
}

write_config > conn.ini
start
wait_for ports_up

expect "232 channel, 16 registers" "$(registers 1 16 backend3)" \
  "0x01A2 0x1234 0xFFFF 0x0000 0x0005 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x001A "
fixed="0x0000 0x4558 0x0000 0x0000 0x0001 0x00FF 0x0000 0xC800 0x0000 0xF401 0x0000 0x0000 "
expect "485 device 5, 14 registers" "$(registers 5 14 backend4)" "0x0000 0x001F $fixed"
expect "485 device 7, 14 registers" "$(registers 7 14 backend4)" "0x1234 0x5678 $fixed"
expect "232 raw frame" "$(raw backend3 '\x01\x03\x00\x00\x00\x10\x44\x06' 37)" \
  "01 03 20 01 a2 12 34 ff ff 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1a 7a 80 "
expect "485 raw frame" "$(raw backend4 '\x05\x03\x00\x00\x00\x0e\xc5\x8a' 33)" \
  "05 03 1c 00 00 00 1f 00 00 45 58 00 00 00 00 00 01 00 ff 00 00 c8 00 00 00 f4 01 00 00 00 00 74 5c "
grep -q "^val485_Value3=00 00 00 1f$" conn.ini || fail "slot 3 value not saved"
grep -q "^val232_4=100 00$" conn.ini || fail "channel 4 not normalised"
echo "ok ($kind): values saved normalised"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
expect "SIGTERM ends it with status 0" "$status" 0
wait_for '[ ! -e backend3 ] && [ ! -e backend4 ]'
echo "ok ($kind): the links go with the program"
[ "$kind" = headless ] || { echo "end-to-end ($kind): all passed"; exit 0; }

# The window-free program: its log is the panes' lines on stdout.
stamp='[0-9][0-9]:[0-9][0-9]:[0-9][0-9]'
grep -qx '232 打开串口3成功' out.txt || fail "no open line for 232"
grep -qx '485 打开串口4成功' out.txt || fail "no open line for 485"
grep -qx "232 $stamp 收到数据：01 03 00 00 00 10 44 06 " out.txt || fail "no receive line"
grep -qx "485 $stamp 发送：05 03 1c 00 00 00 1f 00 00 45 58 00 00 00 00 00 01 00 ff 00 00 c8 00 00 00 f4 01 00 00 00 00 74 5c " out.txt \
  || fail "no sent line"
echo "ok (headless): the log lines on stdout"

# conn.ini is its panel: an edit is answered from the next poll on.
start
wait_for ports_up
sed -i 's/^val232_1=.*/val232_1=beef/; s/^val485_Value4=.*/val485_Value4=cafe/' conn.ini
expect "an edit of conn.ini is answered" "$(registers 1 16 backend3 | cut -d' ' -f1) $(registers 7 14 backend4 | cut -d' ' -f1-2)" \
  "0xBEEF 0x0000 0xCAFE"
kill -TERM "$pid"; wait "$pid" || true

# A port that does not open ends it with status 2 and one sentence.
sed -i 's|^COM4=pty:.*|COM4=/nonexistent/tty|' conn.ini
status=0
"$program" >out.txt 2>err.txt || status=$?
expect "a missing port ends it" "$status" 2
expect "the sentence" "$(cat err.txt)" \
  "palisor-headless: cannot open COM4 (/nonexistent/tty) for the 485 channel: the device does not exist"
[ ! -e backend3 ] || fail "the 232 link outlived the failed start"

# --keep-going: it answers on the port it has and retries the other.
start --keep-going
wait_for '[ -c backend3 ]'
expect "--keep-going keeps answering" "$(registers 1 16 backend3 | cut -d' ' -f1)" "0xBEEF"
kill -0 "$pid" || fail "--keep-going did not keep it running"
echo "end-to-end ($kind): all passed"
