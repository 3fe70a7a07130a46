#!/usr/bin/env bash
# End to end: a built Palisor program polled by mbpoll, as a monitoring
# backend would, through virtual ports (COMn=pty:PATH) or through pty pairs
# that socat holds (the README's set-up), plus one raw frame per channel
# compared byte for byte. The same table of cases runs for the window
# (offscreen) and for palisor-headless; on virtual ports the window-free
# program's own promises (its log on stdout, exit statuses) follow.
# Usage: e2e_mbpoll.sh window|headless path/to/program [virtual|socat]
set -euo pipefail
kind="$1"
program="$2"
line="${3:-virtual}"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
source "$(cd "$(dirname "$0")" && pwd)/e2e_checks.sh"
cd "$work"
show_output() { [ -f out.txt ] && sed 's/^/  stdout: /' out.txt >&2; true; }
trap 'status=$?; [ $status -eq 0 ] || show_output; cleanup' EXIT

write_config() {
  # shellcheck disable=SC2119 # the default line end
  e2e_config
  if [ "$line" = socat ]; then
    printf '[Ports]\nCOM3=%s/com3\nCOM4=%s/com4\n' "$work" "$work"
  else
    printf '[Ports]\nCOM3=pty:%s/backend3\nCOM4=pty:%s/backend4\n' "$work" "$work"
  fi
  for n in $(seq 1 255); do case $n in 3|4) ;; *) printf 'COM%d=\n' "$n" ;; esac; done
}

start() { # extra arguments for the program
  if [ "$kind" = window ]; then
    QT_QPA_PLATFORM=offscreen "$program" "$@" >out.txt 2>err.txt &
  else
    "$program" "$@" >out.txt 2>err.txt &
  fi
  pid=$!
  pids+=("$pid")
}
# The virtual ports are up once both links point at terminals.
ports_up() { [ -c backend3 ] && [ -c backend4 ]; }
# The program holds a device (seen in its descriptors, without taking the
# lock it needs).
holds() { # device
  local dev
  dev="$(readlink -f "$1")"
  for fd in /proc/"$pid"/fd/*; do [ "$(readlink "$fd")" = "$dev" ] && return 0; done
  return 1
}

if [ "$line" = socat ]; then
  # socat holds both ends of each pair, as in the README; the program opens
  # comN, mbpoll talks to backendN.
  for n in 3 4; do
    socat pty,link="$work/com$n",raw,echo=0 pty,link="$work/backend$n",raw,echo=0 2>/dev/null &
    pids+=($!)
  done
  wait_for '[ -c com3 ] && [ -c com4 ] && [ -c backend3 ] && [ -c backend4 ]'
  write_config > conn.ini
  start
  wait_for 'holds com3 && holds com4'
  e2e_check_polls backend3 backend4 conn.ini
  echo "end-to-end ($kind, socat pty pairs): all passed"
  exit 0
fi

write_config > conn.ini
start
wait_for ports_up

e2e_check_polls backend3 backend4 conn.ini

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

# conn.ini is its panel: an edit is answered from the next poll on, or
# (this one makes the file shorter, as a save caught half-way would) once
# the file has settled, two seconds after the edit.
start
wait_for ports_up
sed -i 's/^val232_1=.*/val232_1=beef/; s/^val485_Value4=.*/val485_Value4=cafe/' conn.ini
edited() { echo "$(registers 1 16 backend3 | cut -d' ' -f1) $(registers 7 14 backend4 | cut -d' ' -f1-2)"; }
answers_edit() { [ "$(edited)" = "0xBEEF 0x0000 0xCAFE" ]; }
wait_for answers_edit
echo "ok: an edit of conn.ini is answered"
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
