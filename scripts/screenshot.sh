#!/usr/bin/env bash
# Takes a screenshot of the window under Xvfb, with traffic on both
# channels, into docs/palisor-window.png. Needs a built build/app/palisor.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
for pkg in xvfb imagemagick socat mbpoll; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
    || { apt-get install -y -q --no-install-recommends "$pkg" >/dev/null; }
done
work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
cd "$work"
for n in 3 4; do
  socat pty,raw,echo=0,link="$work/com$n" pty,raw,echo=0,link="$work/backend$n" 2>/dev/null &
  pids+=($!)
done
until [ -e com3 ] && [ -e com4 ] && [ -e backend3 ] && [ -e backend4 ]; do sleep 0.05; done
printf '[Config]\nPORT_232=3\nPORT_485=4\nval232_1=1f4\nval232_2=12 34\nval232_10=ffff\n' > conn.ini
printf 'val485_Addr1=5\nval485_Value1=12345678\nval485_Addr2=7\nval485_Value2=abc\n' >> conn.ini
printf '[Ports]\nCOM3=%s/com3\nCOM4=%s/com4\n' "$work" "$work" >> conn.ini
Xvfb :97 -screen 0 1400x900x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=:97 "$here/build/app/palisor" 2>/dev/null &
pids+=($!)
until ! flock -n -E 99 com4 true 2>/dev/null; do sleep 0.05; done
mbpoll -m rtu -b 9600 -P none -a 1 -c 16 -1 backend3 >/dev/null
mbpoll -m rtu -b 9600 -P none -a 5,7 -c 14 -1 backend4 >/dev/null
sleep 0.5
mkdir -p "$here/docs"
DISPLAY=:97 import -window root png:- | convert - -trim +repage "$here/docs/palisor-window.png"
echo "wrote docs/palisor-window.png"
