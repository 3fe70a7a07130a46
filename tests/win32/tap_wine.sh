#!/usr/bin/env bash
# End to end under Wine: palisor-headless.exe as a tap over Winsock. The
# backend reaches it on a tcp-listen endpoint, and it dials the device with
# tcp-connect: a small device server here that answers as a meter would,
# once with a bad CRC and once not at all. What the backend gets must be the
# device's bytes, and the recording must say what was wrong with each.
# Usage: tap_wine.sh path/to/palisor-headless.exe
set -euo pipefail
exe=$1
# The project's own Python package gives the frames their CRC.
PYTHONPATH="$(cd "$(dirname "$0")/../../python" && pwd)"
export PYTHONPATH
source "$(cd "$(dirname "$0")" && pwd)/palisor_wine.sh"

backend_port=$(free_port)
device_port=$(free_port)

# The device: the nth request gets the reply, the reply with a bad CRC, or nothing.
python3 - "$device_port" "$work/device-ready" <<'PY' &
import socket, sys
from palisor import with_crc
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(1)
open(sys.argv[2], "w").close()
conn, _ = server.accept()
answer = bytes([5, 3, 4, 0, 1, 0, 2])
for n in range(3):
    got = b""
    while len(got) < 8:
        more = conn.recv(8 - len(got))
        if not more:
            sys.exit(0)
        got += more
    if n == 0:
        conn.sendall(with_crc(answer))
    elif n == 1:
        conn.sendall(answer + bytes(b ^ 0xFF for b in with_crc(answer)[-2:]))
conn.recv(1)  # until the tap goes
PY
pids+=($!)
wait_for "[ -e '$work/device-ready' ]"

printf '[Config]\r\nPORT_485=4\r\n[Ports]\r\nCOM4=tcp-listen:127.0.0.1:%s\r\n' "$backend_port" > conn.ini
palisor_start "$exe" --tap "485=tcp-connect:127.0.0.1:$device_port" --record field.jsonl --tap-timeout 300
# Listening once a connection is taken (and let go again at once); the
# device dialled.
listening() { python3 -c "import socket; socket.create_connection(('127.0.0.1', $backend_port), 1).close()" 2>/dev/null; }
wait_for listening
wait_for "grep -q 'device.*tcp-connect' palisor.out"

# The backend: three polls of address 5, each waited for a while.
got=$(python3 - "$backend_port" <<'PY'
import socket, sys, time
from palisor import with_crc
line = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5)
request = bytes([5, 3, 0, 0, 0, 2])
for n in range(3):
    line.sendall(with_crc(request))
    line.settimeout(1.0)
    got = b""
    try:
        while len(got) < 9:
            more = line.recv(9 - len(got))
            if not more:
                break
            got += more
    except socket.timeout:
        pass
    print(got.hex(" ") or "-")
    time.sleep(0.4)  # past the tap's time-out: each exchange is written
line.close()
PY
)
expect "the device's bytes through the tap" "$(tr '\n' ' ' <<<"$got")" "05 03 04 00 01 00 02 6f f2 05 03 04 00 01 00 02 90 0d - "

wait_for "[ -e field.jsonl ] && [ \"\$(wc -l < field.jsonl)\" -ge 3 ]"
defects=$(python3 -c 'import json; print(" ".join(str(json.loads(l)["defect"]) for l in open("field.jsonl")))')
expect "the recording's verdicts" "$defects" "None bad-crc no-reply"
kill "$palisor_pid"
echo "the tap under Wine: all passed"
