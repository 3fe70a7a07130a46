#!/usr/bin/env bash
# Takes a screenshot of the window as a user meets it: a 1366 x 768 screen at
# 96 dpi under Xvfb, a window manager with its task bar (icewm), traffic on
# both channels. Writes docs/palisor-window.png; needs a built build/app/palisor
# (or PALISOR_EXE).
#   scripts/screenshot.sh [--scale N] [--scenario] [--out FILE]
# --scale N runs the window with QT_SCALE_FACTOR=N on an N times larger screen.
# --scenario runs a scenario, arms two faults through the control channel and
# opens the fault dialog from the context menu; writes docs/palisor-scenario.png.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
scale=1
scenario=""
out=""
palisor="${PALISOR_EXE:-$here/build/app/palisor}"
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale="$2"; shift 2 ;;
    --scenario) scenario=1; shift ;;
    --out) out="$2"; shift 2 ;;
    *) echo "usage: $0 [--scale N] [--scenario] [--out FILE]" >&2; exit 2 ;;
  esac
done
if [ -z "$out" ]; then
  out="$here/docs/palisor-window.png"
  [ -z "$scenario" ] || out="$here/docs/palisor-scenario.png"
fi
"$here/scripts/apt-ensure.sh" xvfb x11-utils imagemagick icewm socat mbpoll ${scenario:+xdotool} >/dev/null

work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Polls a condition every 50 ms for up to 10 s.
wait_for() {
  local what="$1"; shift
  for _ in $(seq 200); do "$@" && return 0; sleep 0.05; done
  echo "timed out waiting for $what" >&2
  exit 1
}

cd "$work"
for n in 3 4; do
  socat pty,raw,echo=0,link="$work/com$n" pty,raw,echo=0,link="$work/backend$n" 2>/dev/null &
  pids+=($!)
done
links_exist() { [ -e com3 ] && [ -e com4 ] && [ -e backend3 ] && [ -e backend4 ]; }
wait_for "the pseudo-terminals" links_exist
printf '[Config]\nPORT_232=3\nPORT_485=4\nval232_1=1f4\nval232_2=12 34\nval232_10=ffff\n' > conn.ini
printf 'val485_Addr1=5\nval485_Value1=12345678\nval485_Addr2=7\nval485_Value2=abc\n' >> conn.ini
printf '[Ports]\nCOM3=%s/com3\nCOM4=%s/com4\n' "$work" "$work" >> conn.ini

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 5 -nolisten tcp -screen 0 "$((1366 * scale))x$((768 * scale))x24" -dpi 96 \
  5>"$work/display" >/dev/null 2>&1 &
pids+=($!)
display_ready() { [ -s "$work/display" ]; }
wait_for "Xvfb" display_ready
DISPLAY=":$(cat "$work/display")"
export DISPLAY
# No clock or load meters: the screen must come to rest for the capture.
mkdir -p "$work/icewm"
printf 'TaskBarShowClock=0\nTaskBarShowCPUStatus=0\nTaskBarShowNetStatus=0\nTaskBarShowMailboxStatus=0\nTaskBarShowMEMStatus=0\n' \
  > "$work/icewm/preferences"
# The scenario's title and the fault dialog's are Chinese, which icewm's own
# title font lacks.
[ -z "$scenario" ] || printf 'TitleFontNameXft="Noto Sans CJK SC:size=12"\nNormalTaskBarFontNameXft="Noto Sans CJK SC:size=12"\nActiveTaskBarFontNameXft="Noto Sans CJK SC:size=12"\n' \
  >> "$work/icewm/preferences"
ICEWM_PRIVCFG="$work/icewm" icewm >/dev/null 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for "the window manager" wm_ready

extra=()
if [ -n "$scenario" ]; then
  # A tank level ramping through its alarm threshold, a flow that swings, a
  # noisy 485 device.
  cat > tank-level.toml <<'TOML'
[[value]]
target = "232:1"
shape = "ramp"
from = 400
to = 1200
seconds = 600
[[value]]
target = "232:2"
shape = "sine"
mean = 4660
amplitude = 200
period = 30
[[value]]
target = "485:5"
shape = "noise"
mean = 1000
spread = 50
TOML
  extra=(--scenario tank-level.toml --control "$work/control")
fi
QT_SCALE_FACTOR="$scale" "$palisor" "${extra[@]}" 2>/dev/null &
app=$!
pids+=("$app")
# Ready when it holds both ports at once (the start-up probe holds one at a
# time) and its window is on the screen.
holds() {
  local want fd
  want="$(readlink -f "$1")"
  for fd in "/proc/$app/fd/"*; do
    [ "$(readlink "$fd" 2>/dev/null)" != "$want" ] || return 0
  done
  return 1
}
# The title is "Palisor", with the scenario after it while one runs.
palisor_window() { xwininfo -root -tree | awk '/ "Palisor( - [^"]*)?": \("palisor"/ {print $1; exit}'; }
ready() {
  local win
  win="$(palisor_window)"
  holds com3 && holds com4 && [ -n "$win" ] && xwininfo -id "$win" 2>/dev/null | grep -q IsViewable
}
wait_for "palisor" ready

mbpoll -m rtu -b 9600 -P none -a 1 -c 16 -1 backend3 >/dev/null
mbpoll -m rtu -b 9600 -P none -a 5,7 -c 14 -1 backend4 >/dev/null
if [ -n "$scenario" ]; then
  for command in "fault 485:7 silent for=600" "fault 232 delay 800 jitter=200 count=20"; do
    echo "$command" | socat -t 2 - "UNIX-CONNECT:$work/control" >/dev/null
  done
  # The context menu from the window's background, its fault item by its key.
  win="$(palisor_window)"
  xdotool mousemove --window "$win" 8 8 click 3
  # shellcheck disable=SC2317 # called through wait_for
  menu_open() { xdotool search --onlyvisible --class palisor 2>/dev/null | wc -l | grep -qv '^1$'; }
  wait_for "the context menu" menu_open
  xdotool key f
  # shellcheck disable=SC2317 # called through wait_for
  faults_open() { xwininfo -name 故障 2>/dev/null | grep -q IsViewable; }
  wait_for "the fault dialog" faults_open
  # Beside the window's panels rather than over them.
  xdotool search --name '^故障$' windowmove 1000 290
  # The scenario moves the fields and the title all the time: no settling,
  # one capture once the list has had its refresh.
  sleep 1
  mkdir -p "$(dirname "$out")"
  import -window root -strip "$out"
  echo "wrote $out"
  exit 0
fi
# The panes show new lines within a tenth of a second; take the screen once
# two captures a little apart agree.
import -window root "$work/a.png"
settled() {
  sleep 0.2
  import -window root "$work/b.png"
  [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)" = 0 ] && return 0
  mv "$work/b.png" "$work/a.png"
  return 1
}
wait_for "the screen to settle" settled
mkdir -p "$(dirname "$out")"
convert "$work/a.png" -strip "$out"
# What the reader of the picture cannot measure: sizes and what the window
# manager offers.
win="$(palisor_window)"
size="$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')"
echo "window $size px on a $((1366 * scale))x$((768 * scale)) screen;" \
  "$(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= /frame (left, right, top, bottom) /')"
xprop -id "$win" _NET_WM_ALLOWED_ACTIONS | sed 's/.*= /window manager offers: /'
echo "wrote $out"
