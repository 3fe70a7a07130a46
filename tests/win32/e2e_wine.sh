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
if [[ "$exe" == *headless* ]]; then
  # A --config path in Chinese, under code page 936: read and written as the
  # same file.
  mkdir 配置目录
  conf=配置目录/conn.ini
  e2e_config $'\r\n' > "$conf"
  palisor_start "$exe" --config '配置目录\conn.ini'
else
  conf=conn.ini
  e2e_config $'\r\n' > "$conf"
  palisor_start "$exe"
fi
wait_for 'holds 3 && holds 4'

e2e_check_polls backend3 backend4 "$conf"
[ "$(grep -c $'\r$' "$conf")" -eq "$(wc -l < "$conf")" ] || fail "conn.ini lost its CRLF line ends"
echo "ok: conn.ini keeps CRLF"
if [[ "$exe" == *headless* ]]; then
  stray=$(find . -name '*.ini' ! -path "./$conf")
  [ -z "$stray" ] || fail "settings written to another file: $stray"
  echo "ok: the Chinese --config path is read and written as one file"
  grep -q '^485 [0-9:]* 发送：05 03 1c 00 00 00 1f ' palisor.out || fail "no sent line on stdout"
  echo "ok: the log lines on stdout"
  kill "$palisor_pid"
else
  palisor_close "$exe"
fi
echo "end-to-end under Wine: all passed"
