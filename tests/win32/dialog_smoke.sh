#!/usr/bin/env bash
# The Windows dialog under Wine: palisor.exe starts with both channels open,
# its window appears, one poll per channel fills the log panes, a screenshot
# of the window is taken, and WM_CLOSE ends the program.
# Usage: dialog_smoke.sh path/to/palisor.exe screenshot.png
set -euo pipefail
exe=$1
shot=$(realpath -m "$2")
source "$(cd "$(dirname "$0")" && pwd)/palisor_wine.sh"

palisor_lines 3 4
{
  printf '[Config]\r\nPORT_232=3\r\nPORT_485=4\r\nval232_1=1f4\r\nval232_2=12 34\r\nval232_10=ffff\r\n'
  printf 'val485_Addr1=5\r\nval485_Value1=12345678\r\nval485_Addr2=7\r\nval485_Value2=abc\r\n'
} > conn.ini
palisor_start "$exe"
# wait_for evaluates its text each time round: it must not expand here.
# shellcheck disable=SC2016
wait_for '[ -n "$(palisor_window)" ] && holds 3 && holds 4'
echo "ok: window $(palisor_window) up, COM3 and COM4 held"

registers 1 16 backend3 >/dev/null
registers 5 14 backend4 >/dev/null
registers 7 14 backend4 >/dev/null
rm -f "$shot"
# shellcheck disable=SC2016
wait_for 'import -window "$(palisor_window)" "$shot" 2>/dev/null'
size=$(identify -format '%w %h' "$shot")
read -r width height <<<"$size"
{ [ "$width" -ge 800 ] && [ "$height" -ge 500 ]; } || fail "screenshot is $size"
echo "ok: screenshot $shot ($size)"
palisor_close "$exe"
