#!/usr/bin/env bash
# End to end under Wine: palisor.exe on COM3 and COM4, which Wine maps to
# pseudo-terminals, polled by mbpoll from Linux as a monitoring backend would;
# conn.ini is a Windows file (CRLF) and stays one.
# Usage: e2e_wine.sh path/to/palisor.exe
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
palisor_close "$exe"
echo "end-to-end under Wine: all passed"
