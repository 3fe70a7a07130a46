#!/usr/bin/env bash
# End to end under Wine: the Windows program with COM3 listening on a TCP
# port (tcp-listen) and COM4 dialling out (tcp-connect), through Winsock,
# polled from Linux: mbpoll through socat joining a pty to each TCP port,
# and pymodbus's RTU framer on a TCP client; no serial driver is involved.
# Usage: tcp_wine.sh path/to/palisor.exe|path/to/palisor-headless.exe
set -euo pipefail
exe=$1
source "$(cd "$(dirname "$0")" && pwd)/palisor_wine.sh"

listen_port=$(free_port)
dial_port=$(free_port)

# COM4's far end: a device server's backend side, a pty for mbpoll.
socat tcp-listen:"$dial_port",bind=127.0.0.1,reuseaddr pty,link="$work/far4",raw,echo=0 2>/dev/null &
pids+=($!)
{
  e2e_config $'\r\n'
  printf '[Ports]\r\nCOM3=tcp-listen:127.0.0.1:%s\r\nCOM4=tcp-connect:127.0.0.1:%s\r\n' "$listen_port" "$dial_port"
} > conn.ini
palisor_start "$exe"

# Listening once a connection is taken (and let go again at once).
listening() { python3 -c "import socket, sys; socket.create_connection(('127.0.0.1', $listen_port), 1).close()" 2>/dev/null; }
wait_for listening
wait_for "[ -e '$work/far4' ]"
echo "ok: COM3 listens on $listen_port, COM4 dialled out to $dial_port"

socat pty,link="$work/mb3",raw,echo=0 tcp:127.0.0.1:"$listen_port" 2>/dev/null &
bridge=$!
pids+=("$bridge")
wait_for "[ -e '$work/mb3' ]"
expect "232 over tcp-listen, mbpoll through socat" "$(registers 1 16 "$work/mb3")" \
  "0x01A2 0x1234 0xFFFF 0x0000 0x0005 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x001A "
kill "$bridge"
wait "$bridge" 2>/dev/null || true
fixed="0x0000 0x4558 0x0000 0x0000 0x0001 0x00FF 0x0000 0xC800 0x0000 0xF401 0x0000 0x0000 "
expect "485 over tcp-connect, mbpoll through socat" "$(registers 5 14 "$work/far4")" "0x0000 0x001F $fixed"

# pymodbus, as its users do RTU over TCP; the socat bridge has gone (its
# close reaches the listener before this connection does).
pymodbus() {
  /usr/bin/python3 - "$listen_port" <<'PY'
import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer
client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), framer=ModbusRtuFramer, timeout=3, retries=0)
client.connect()
r = client.read_holding_registers(0, 16, slave=1)
print("error" if r.isError() else " ".join("%04X" % v for v in r.registers))
client.close()
PY
}
expect "232 over tcp-listen, pymodbus RTU framer" "$(pymodbus)" \
  "01A2 1234 FFFF 0000 0005 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 001A"

if [[ "$exe" == *headless* ]]; then
  wait_for "grep -q 'COM3: tcp-listen 127.0.0.1:$listen_port' palisor.out"
  echo "ok: the pane's line says where COM3 listens"
  kill "$palisor_pid"
else
  palisor_close "$exe"
fi
echo "TCP endpoints under Wine: all passed"
