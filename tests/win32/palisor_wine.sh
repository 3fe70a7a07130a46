# shellcheck shell=bash
# Sourced by the tests that run the built palisor.exe under Wine, inside the
# prefix of scripts/wine-env.sh (test-wine.sh prepares it, with COM3 and COM4
# as test ports, a display and the modem-line shim).

source "$(dirname "${BASH_SOURCE[0]}")/../e2e_checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh" # wine_env_port_link

[ -n "${PALISOR_WINE_DIR:-}" ] || fail "no Wine prefix: run through scripts/test-wine.sh"

work=$(mktemp -d)
pids=()
palisor_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

# COM n under Wine is a pseudo-terminal pair: Wine opens one end through the
# prefix's COM map, the backend (mbpoll) opens $work/backendN.
palisor_lines() { # COM numbers...
  local n
  for n in "$@"; do
    socat pty,raw,echo=0,link="$(wine_env_port_link "$n")" pty,raw,echo=0,link="$work/backend$n" 2>/dev/null &
    pids+=($!)
    wait_for "[ -e '$(wine_env_port_link "$n")' ] && [ -e '$work/backend$n' ]"
  done
}

# A TCP port nobody listens on now.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

palisor_start() { # exe [arguments...]
  wine "$@" >palisor.out 2>&1 &
  palisor_pid=$!
  pids+=("$palisor_pid")
}

# True when palisor.exe holds COM n's device: its descriptors tell, without
# opening the port the program needs.
holds() { # COM number
  local device
  device=$(readlink -f "$(wine_env_port_link "$1")")
  find "/proc/$palisor_pid/fd" -maxdepth 1 -lname "$device" 2>/dev/null | grep -q .
}

# The X window of the dialog, by its caption.
palisor_window() {
  xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Palisor".*/\1/p' | head -n 1
}

# Closes the dialog as a user would (WM_CLOSE: the dialog's Cancel) and
# waits for the program to end by itself.
palisor_close() {
  wine taskkill /IM "$(basename "$1")" >/dev/null 2>&1 || fail "taskkill failed"
  wait_for '! kill -0 '"$palisor_pid"' 2>/dev/null'
  local rc=0
  wait "$palisor_pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "palisor.exe ended with $rc"
  echo "ok: closed by WM_CLOSE, exit code 0"
}
