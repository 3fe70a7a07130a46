#!/usr/bin/env bash
# COM port calls under Wine against a pseudo-terminal, as the Windows front
# end will use them: comm_probe.exe on COM5, pty_peer.py on the Linux end.
# Usage: comm_probe.sh PATH/comm_probe.exe PATH/tiocm_shim.so
# Runs in the Wine prefix of scripts/wine-env.sh when one is active (with
# COM5 as a test port), otherwise in a prefix of its own.
#
# Checked (the run fails otherwise): line settings read back and as seen on
# the terminal, modem lines and DTR, inverted answers for blocks of 1 to 1000
# bytes and nothing else, a write that nobody drains ends at its time-out,
# a close through SetCommMask(h, 0) ends the pending wait, and a COM number
# without a device is refused.
# Reported only (Wine behaviour that the code must live with): a second open
# of an open port, closing through CancelIoEx, a wait started while the mask
# is 0, running without the shim.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$1
shim=$2
port=5

source "$here/../../scripts/wine-env.sh"
if [ -z "${PALISOR_WINE_DIR:-}" ]; then
  wine_env_trap
  wine_env_start "$port"
fi
link=$(wine_env_port_link "$port")

peer() { # mode peer-args... -- probe-args...
  timeout 120 python3 "$here/pty_peer.py" --link "$link" --mode "$@"
}
probe=(env "LD_PRELOAD=$shim" wine "$exe" "$port") # with the modem-line shim
bare=(wine "$exe" "$port")

passed=0 failed=0
check() { # description command...
  local what=$1
  shift
  if "$@"; then
    echo "PASS $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    failed=$((failed + 1))
  fi
}

# 60 Modbus-sized requests, then blocks that span several chunks.
sizes=$(printf '8,%.0s' $(seq 60))1,37,255,1000
total=$((60 * 8 + 1 + 37 + 255 + 1000))
echo "== round trips, close by SetCommMask(h, 0)"
rc=0
echo_out=$(peer echo --sizes "$sizes" -- "${probe[@]}" echo "$total" mask) || rc=$?
echo "$echo_out"
check "round trips, line settings, modem lines" test "$rc" -eq 0
# The close must have ended a wait that was pending in the driver.
check "close ends the pending wait" grep -q 'CLOSE ok method=mask wait_pending=1 ' <<<"$echo_out"

echo "== write nobody drains, 300 ms time-out"
out=$(peer silent -- "${probe[@]}" write-timeout) || true
echo "$out"
# The driver's time-out must end it: short, after about 300 ms, no cancel.
write_ended_by_timeout() {
  grep -Eq 'WRITE-TIMEOUT short written=[0-9]+ of [0-9]+ ms=(29[0-9]|[3-9][0-9]{2}|1[0-9]{3}) ' <<<"$out" &&
    ! grep -q 'did not end the write' <<<"$out"
}
check "write time-out" write_ended_by_timeout

echo "== a COM number without a device"
unmapped_out=$(timeout 60 wine "$exe" 7 mask0 2>&1) || true
echo "$unmapped_out"
# Wine still opens the number (as a device without serial functions); the
# first serial call must fail, so no real device is behind it.
check "a port without a device is refused" grep -Eq '^FAIL (CreateFileW|SetupComm|GetCommState) ' <<<"$unmapped_out"

echo "== findings (reported, not checked)"
grep -E 'EXCLUSIVE' <<<"$echo_out" | sed 's/^ */INFO second open of a port: /' || true
peer echo --sizes 8 -- "${probe[@]}" echo 8 cancel | grep -E 'CLOSE|PROBE' | sed 's/^/INFO cancel-close: /' || true
peer silent -- "${probe[@]}" mask0 | grep -E 'MASK0' | sed 's/^/INFO mask-0 wait: /' || true
peer echo --sizes 8 -- "${bare[@]}" echo 8 mask | grep -E 'MODEM|FAIL|ROUNDTRIP|CLOSE|READY missing' |
  sed 's/^/INFO without shim: /' || true

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
