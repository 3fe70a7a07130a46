#!/usr/bin/env bash
# End to end under Wine: palisor.exe on COM3 and COM4, which Wine maps to
# pseudo-terminals, polled by mbpoll from Linux as a monitoring backend would;
# conn.ini is a Windows file (CRLF) and stays one.
# The window-free palisor-headless.exe is polled the same way, and its log
# lines are checked on its standard output.
# Usage: e2e_wine.sh path/to/palisor.exe|path/to/palisor-headless.exe
set -euo pipefail
exe=$1
source "$(cd "$(dirname "$0")" && pwd)/palisor_wine.sh"

palisor_lines 3 4
e2e_config $'\r\n' > conn.ini
palisor_start "$exe"
wait_for 'holds 3 && holds 4'

e2e_check_polls backend3 backend4 conn.ini
[ "$(grep -c $'\r$' conn.ini)" -eq "$(wc -l < conn.ini)" ] || fail "conn.ini lost its CRLF line ends"
echo "ok: conn.ini keeps CRLF"
if [[ "$exe" == *headless* ]]; then
  grep -q '^485 [0-9:]* 发送：05 03 1c 00 00 00 1f ' palisor.out || fail "no sent line on stdout"
  echo "ok: the log lines on stdout"
  kill "$palisor_pid"
else
  palisor_close "$exe"
fi
echo "end-to-end under Wine: all passed"
