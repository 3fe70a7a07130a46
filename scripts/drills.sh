#!/usr/bin/env bash
# Builds Palisor (the normal build in build/) and runs the fault drills with
# their full counts against the built programs, then prints every drill's
# counts together. CI runs a few rounds of each (ctest -L drill).
# Usage: scripts/drills.sh [ROUNDS]   (ROUNDS: the same count for every drill)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh" test
build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALISOR_BUILD_TESTS=ON -DPALISOR_BUILD_GUI=ON \
      -DPALISOR_SANITIZE= >/dev/null
cmake --build "$build" -j"$(nproc)" --target palisor palisor-headless palisor_drills gui_drills >/dev/null
drills="$build/tests/drills/palisor_drills"
gui="$build/tests/drills/gui_drills"
window="$build/app/palisor"
headless="$build/headless/palisor-headless"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

count() { echo "${ROUNDS:-$1}"; }
ROUNDS="${1:-}"
status=0
run() { "$@" | tee -a "$log" || status=1; }

for exe in "$headless" "$window"; do
  run "$drills" lost-port --exe "$exe" --rounds "$(count 100)"
  run "$drills" kill-9 --exe "$exe" --rounds "$(count 100)"
done
# A second window-free copy keeps retrying its busy ports when asked to.
run "$drills" two-copies --exe "$headless" --rounds "$(count 20)" -- --keep-going
run "$drills" two-copies --exe "$window" --rounds "$(count 20)"
run "$drills" end-signal --exe "$headless" --rounds "$(count 50)"
QT_QPA_PLATFORM=offscreen run "$gui" open-flood --rounds "$(count 300)"
QT_QPA_PLATFORM=offscreen run "$gui" end-flood --rounds "$(count 25)"
if command -v xvfb-run >/dev/null; then
  echo "(on an X server:)" | tee -a "$log"
  QT_QPA_PLATFORM=xcb run xvfb-run -a "$gui" end-flood --rounds "$(count 5)"
fi

echo
echo "== all drills (load now: $(cut -d' ' -f1-3 /proc/loadavg))"
grep -E '^drill |^\(on ' "$log"
exit $status
