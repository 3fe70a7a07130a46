#!/usr/bin/env bash
# Reply times of palisor.exe under Wine: start-up to the first reply, then
# turnaround of POLLS polls on the 232 channel. Prints figures; they are
# Wine's, not a Windows machine's. No figure fails it, a missing reply does.
# Usage: reply_times.sh path/to/palisor.exe [POLLS, default 200]
set -euo pipefail
exe=$1
polls=${2:-200}
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/palisor_wine.sh"

palisor_lines 3
printf '[Config]\r\nPORT_232=3\r\nval232_1=1a2\r\n' > conn.ini
since=$(date +%s.%N)
palisor_start "$exe"
LD_PRELOAD='' python3 "$here/poll_times.py" backend3 --first --since "$since"
LD_PRELOAD='' python3 "$here/poll_times.py" backend3 --polls "$polls"
palisor_close "$exe"
