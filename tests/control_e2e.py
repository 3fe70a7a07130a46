#!/usr/bin/env python3
"""End to end: a test script drives a running Palisor through its control
channel, as a backend team's test suite would: it arms faults, changes
values, waits for polls, and checks what the backend's side of each virtual
port receives and what the event log says. Standard library only; copy it.

Usage: control_e2e.py headless|window PROGRAM
"""
import json
import os
import select
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import termios
import tty

DEADLINE = 10.0  # seconds any awaited thing may take on a loaded machine


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(frame):
    c = crc16(frame)
    return bytes(frame) + bytes([c & 0xFF, c >> 8])


def crc_ok(frame):
    return len(frame) >= 3 and with_crc(frame[:-2]) == frame


class Line:
    """The backend's end of a virtual port."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)

    def send(self, frame):
        os.write(self.fd, frame)

    def read(self, n, deadline=DEADLINE):
        got = b""
        end = time.monotonic() + deadline
        while len(got) < n:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                break
            got += os.read(self.fd, n - len(got))
        return got


class Control:
    """One client of the control channel."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.settimeout(DEADLINE * 2)
        self.pending = b""

    def ask(self, command):
        self.sock.sendall(command.encode() + b"\n")
        while b"\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("control channel closed")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def ok(self, command):
        reply = self.ask(command)
        check(reply.get("ok") is True, f"{command!r} -> {reply}")
        return reply


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def wait_for(condition, what):
    end = time.monotonic() + DEADLINE * 2
    while not condition():
        if time.monotonic() > end:
            raise RuntimeError("timed out: " + what)
        time.sleep(0.01)


POLL232 = with_crc([0x01, 0x03, 0x00, 0x00, 0x00, 0x10])


def poll485(address):
    return with_crc([address, 0x03, 0x00, 0x00, 0x00, 0x0E])


def registers(reply):
    return struct.unpack(">16H", reply[3:35])


class Program:
    def __init__(self, kind, exe, work):
        self.work = work
        self.control = os.path.join(work, "control.sock")
        self.events = os.path.join(work, "events.jsonl")
        with open(os.path.join(work, "conn.ini"), "w") as f:
            f.write("[Config]\nPORT_232=3\nPORT_485=4\n")
            f.write("".join(f"val232_{i}={i:x}\n" for i in range(1, 17)))
            f.write("val485_Addr1=5\nval485_Value1=12345678\nval485_Addr2=7\nval485_Value2=abc\n")
            f.write(f"[Ports]\nCOM3=pty:{work}/backend3\nCOM4=pty:{work}/backend4\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.out = open(os.path.join(work, "out.txt"), "w")
        self.proc = subprocess.Popen([exe, "--control", self.control, "--events", self.events], cwd=work,
                                     stdout=self.out, stderr=subprocess.STDOUT, env=env)
        ports_up = lambda: all(os.path.exists(os.path.join(work, b)) for b in ("backend3", "backend4"))
        wait_for(lambda: ports_up() and os.path.exists(self.control), "the ports and the control socket")
        self.line232 = Line(os.path.join(work, "backend3"))
        self.line485 = Line(os.path.join(work, "backend4"))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=DEADLINE)
        self.out.close()
        return status


def test_faults(p, c):
    p.line232.send(POLL232)
    normal232 = p.line232.read(37)
    check(len(normal232) == 37 and crc_ok(normal232), "a plain 232 poll is answered")
    p.line485.send(poll485(5))
    normal5 = p.line485.read(33)
    check(len(normal5) == 33 and normal5[0] == 5, "a plain 485 poll is answered")

    # Each kind acts on one poll; the poll after it is answered as usual, so
    # what came back for the faulted poll is exactly what precedes that reply.
    # (fault, bytes it sends for a reply of n bytes, check of those bytes)
    cases = [
        ("silent", lambda n: 0, lambda got, normal: got == b""),
        ("badcrc", lambda n: n, lambda got, normal: got[:-2] == normal[:-2] and not crc_ok(got)),
        ("wrongaddr 9", lambda n: n, lambda got, normal: got[0] == 9 and got[1:-2] == normal[1:-2] and crc_ok(got)),
        ("exception 4", lambda n: 5, lambda got, normal: got[:3] == bytes([normal[0], 0x83, 4]) and crc_ok(got)),
        ("truncate 5", lambda n: 5, lambda got, normal: got == normal[:5]),
        ("garbage 12", lambda n: 12, lambda got, normal: True),
        ("split 150", lambda n: n, lambda got, normal: got == normal),
        ("delay 150 jitter=50", lambda n: n, lambda got, normal: got == normal),
        ("echo", lambda n: 8 + n, lambda got, normal: got[8:] == normal and crc_ok(got[:8])),
        ("flip 3 crc=fix", lambda n: n, lambda got, normal: got != normal and crc_ok(got)),
        ("noise pre=4 post=2", lambda n: n + 6, lambda got, normal: got[4:-2] == normal),
        ("wrongfunc 4", lambda n: n, lambda got, normal: got[1] == 4 and got[2:-2] == normal[2:-2] and crc_ok(got)),
        ("extra 6", lambda n: n + 6, lambda got, normal: got[:len(normal)] == normal),
        ("stray 9", lambda n: 2 * n, lambda got, normal: got[0] == 9 and crc_ok(got[:len(normal)])
         and got[len(normal):] == normal),
        ("gap 100 at=3", lambda n: n, lambda got, normal: got == normal),
    ]
    for target, line, request, normal in (("232", p.line232, POLL232, normal232),
                                         ("485:5", p.line485, poll485(5), normal5)):
        channel = target.split(":")[0]
        for fault, length, good in cases:
            # Every poll before is counted (its reply may be read a moment
            # before that), so the count says when the faulted one is over.
            before = c.ok("get")["polls"][channel]
            wait_for(lambda: c.ok("stats")[channel]["polls"] >= before, "the polls so far")
            armed = c.ok(f"fault {target} {fault} count=1")
            check(armed["from_poll"] == c.ok("get")["polls"][channel] + 1, f"from_poll of {fault}")
            sent_at = time.monotonic()
            line.send(request)
            # The faulted poll is over once the stats count it; then a plain
            # one, whose reply must follow exactly what the fault sent.
            wait_for(lambda: c.ok("stats")[channel]["polls"] >= before + 1, "the faulted poll")
            took = time.monotonic() - sent_at
            line.send(request)
            n = length(len(normal))
            stream = line.read(n + len(normal))
            got = stream[:n]
            check(stream[n:] == normal, f"{target} {fault}: the next poll is answered as usual")
            check(len(got) == n and good(got, normal), f"{target} {fault}: got {got.hex(' ')}")
            if fault.startswith(("split", "delay")):
                check(took >= 0.15, f"{target} {fault}: answered after {took:.3f} s, not later than 150 ms")
        check(c.ok("get")["faults"] == [], f"count=1 faults of {target} are used up")

    # count=2 acts twice; for= runs out with time; clear ends one early.
    c.ok("fault 232 exception 2 count=2")
    for i in range(3):
        p.line232.send(POLL232)
        expected = 5 if i < 2 else 37
        got = p.line232.read(expected)
        check(len(got) == expected and (i == 2 or got[1] == 0x83), f"count=2, poll {i + 1}: {got.hex(' ')}")
    c.ok("fault 485:7 silent for=0.4")
    time.sleep(0.6)  # the fault's own time passing, not a wait for the program
    p.line485.send(poll485(7))
    check(len(p.line485.read(33)) == 33, "a for= fault is over once its time has passed")
    k = c.ok("fault 485:7 silent for=60")["id"]
    check([f["id"] for f in c.ok("get")["faults"]] == [k], "get lists the armed fault")
    c.ok(f"clear {k}")
    p.line485.send(poll485(7))
    check(len(p.line485.read(33)) == 33, "a cleared fault acts no more")


def test_set_and_refusals(p, c):
    polls = c.ok("get")["polls"]["232"]
    reply = c.ok("set 232 1 beef")
    check(reply["from_poll"] == polls + 1, f"set's from_poll {reply} after {polls} polls")
    p.line232.send(POLL232)
    check(registers(p.line232.read(37))[0] == 0xBEEF, "set 232 answers the new value")
    c.ok("set 485 2 value 1f")
    p.line485.send(poll485(7))
    got = p.line485.read(33)
    check(got[3:7] == bytes([0, 0, 0, 0x1F]), f"set 485 value answers the new value: {got.hex(' ')}")
    c.ok("set 485 6 addr 9")
    c.ok("set 485 6 value 2")
    p.line485.send(poll485(9))
    check(p.line485.read(33)[0] == 9, "set 485 addr makes a device answer there")
    state = c.ok("get")
    # As the reply rules normalised them.
    check(state["232"][0] == "be ef" and state["485"][5] == {"addr": "9", "value": "00 00 00 02"},
          f"get shows the sets: {state}")

    before = json.dumps(c.ok("get")["faults"]) + json.dumps(c.ok("get")["232"])
    for bad in ["frobnicate", "set 232 17 1", "set 485 7 value 1", "set 485 1 colour 1", "fault 232",
                "fault 485:300 silent", "fault 232 delay", "fault 232 delay 10 count=0", "clear 99",
                "wait 232", "wait 232 0", "get more", ""]:
        reply = c.ask(bad)
        check(reply.get("ok") is False and reply.get("error"), f"{bad!r} is refused with a reason: {reply}")
    after = json.dumps(c.ok("get")["faults"]) + json.dumps(c.ok("get")["232"])
    check(before == after, "refused commands change nothing")


def test_wait_and_clients(p, c):
    other = Control(p.control)
    # Two clients at once: one waits for a poll while the other arms a
    # fault (the wait may count from either poll: whichever it sees first).
    c.sock.sendall(b"wait 485 1 timeout=10\n")
    check(other.ok("get")["ok"], "a second client is answered while the first waits")
    other.ok("fault 485:5 wrongaddr 8 count=1")
    p.line485.send(poll485(5))
    check(p.line485.read(33)[0] == 8, "a fault armed by a second client acts")
    p.line485.send(poll485(5))
    check(p.line485.read(33)[0] == 5, "and only once")
    line = b""
    while not line.endswith(b"\n"):
        line += c.sock.recv(65536)
    waited = json.loads(line)
    check(waited.get("ok") is True, f"wait returns after its polls: {waited}")
    timeout = other.ask("wait 232 1 timeout=1")
    check(timeout.get("ok") is False, f"wait times out with a refusal: {timeout}")
    stats = other.ok("stats")
    check(stats["485"]["addresses"]["5"]["faulted"] >= 9, f"stats count faulted polls: {stats}")
    other.sock.close()


def test_waits_hold_nothing(p, c):
    """A reply held back on purpose holds neither its bus nor the other
    line: address 7 and the 232 line are answered while address 5's reply
    waits, and it comes after them (order, not time)."""
    c.ok("fault 485:5 delay 3000 count=1")
    p.line485.send(poll485(5))
    p.line485.send(poll485(7))
    first = p.line485.read(33)
    check(len(first) == 33 and first[0] == 7, f"address 7 is answered while 5's reply waits: {first.hex(' ')}")
    p.line232.send(POLL232)
    check(len(p.line232.read(37)) == 37, "the 232 line is answered while a 485 reply waits")
    late = p.line485.read(33)
    check(len(late) == 33 and late[0] == 5 and crc_ok(late), f"address 5's reply comes after: {late.hex(' ')}")


SCENARIO = """
seed = 5
[[value]]
target = "232:2"
shape = "ramp"
from = 1000
to = 61000
seconds = 60
[[value]]
target = "485:7"
shape = "const"
value = 0x2a
until = 3600
[[fault]]
target = "485:5"
at = 0
count = 1
fault = "exception 6"
"""


def test_scenario(p, c):
    path = os.path.join(p.work, "ramp.toml")
    with open(path, "w") as f:
        f.write(SCENARIO)
    bad = os.path.join(p.work, "bad.toml")
    with open(bad, "w") as f:
        f.write("[[value]]\ntarget = \"232:1\"\nshape = \"zigzag\"\n")
    refused = c.ask(f"scenario load {bad}")
    check(refused.get("ok") is False and "bad.toml:1: unknown shape 'zigzag'" in refused.get("error", ""),
          f"a bad scenario is refused with its line: {refused}")
    check(c.ok("scenario status")["running"] is False, "nothing runs after a refused file")
    stored2 = c.ok("get")["232"][1]
    # The scenario starts between the load command's sending and its reply.
    sent = time.monotonic()
    c.ok(f"scenario load {path}")
    loaded = time.monotonic()
    for _ in range(3):
        before = time.monotonic()
        p.line232.send(POLL232)
        value = registers(p.line232.read(37))[1]
        after = time.monotonic()
        # ramp: 1000 per second from 1000; the request was answered between
        # `before` and `after`, whatever the machine's load.
        low, high = 1000 + 1000 * (before - loaded), 1000 + 1000 * (after - sent) + 1
        check(low - 1 <= value <= high, f"ramp value {value} within [{low:.0f}, {high:.0f}]")
    p.line485.send(poll485(7))
    check(p.line485.read(33)[3:7] == bytes([0, 0, 0, 0x2A]), "a const value on 485")
    p.line485.send(poll485(5))
    check(p.line485.read(5)[:3] == bytes([5, 0x83, 6]), "a scenario fault at 0 acts on the first poll")
    status = c.ok("scenario status")
    check(status["running"] and status["name"] == "ramp.toml" and "232:2" in status["values"], f"status: {status}")
    check(c.ok("get")["232"][1] == stored2, "the operator's text is not overwritten while driven")
    with open(os.path.join(p.work, "conn.ini")) as f:
        check(f"val232_2={stored2}" in f.read(), "the driven key is not saved")
    c.ok("scenario stop")
    p.line232.send(POLL232)
    check(registers(p.line232.read(37))[1] == int(stored2.replace(" ", ""), 16), "the stored value is back after stop")
    check(c.ask("scenario stop").get("ok") is False, "stop with nothing running is refused")


def test_event_log(p):
    with open(p.events) as f:
        events = [json.loads(line) for line in f]
    check(len(events) > 20, f"the event log has every poll ({len(events)})")
    keys = {"time", "mono", "channel", "poll", "received", "sent", "address", "outcome", "fault", "reply_ms", "scenario"}
    check(all(keys <= set(e) for e in events), "every event has every field")
    outcomes = {e["outcome"] for e in events}
    check({"answered", "fault:silent", "fault:delay", "fault:garbage"} <= outcomes, f"outcomes seen: {outcomes}")
    silent = [e for e in events if e["outcome"] == "fault:silent"]
    check(all(e["sent"] is None and e["fault"] for e in silent), "a silent poll sent nothing, with its fault id")
    garbage = [e for e in events if e["outcome"] == "fault:garbage"]
    check(all(len(e["sent"].split()) == 12 for e in garbage), "garbage events show the 12 bytes sent")
    late = [e for e in events if e["outcome"] == "fault:delay" and e["reply_ms"] >= 3000]
    check(len(late) == 1 and len(late[0]["sent"].split()) == 33, f"the late reply's event is written once it is out: {late}")
    check(any(e["scenario"] is not None for e in events) and events[0]["scenario"] is None,
          "polls during the scenario carry its time")
    for channel in ("232", "485"):
        polls = [e["poll"] for e in events if e["channel"] == channel and e["poll"]]
        # A reply sent late is logged once it is out, after the polls
        # answered meanwhile: every number once, from 1.
        check(sorted(polls) == list(range(1, len(polls) + 1)), f"{channel} polls are numbered from 1, each once")


def test_refused_scenario(kind, exe):
    """A scenario file with an error stops the start, with its line."""
    if kind != "headless":
        return
    work = tempfile.mkdtemp()
    bad = os.path.join(work, "bad.toml")
    with open(bad, "w") as f:
        f.write("seed = 1\n[[value]]\ntarget = \"232:99\"\nshape = \"const\"\nvalue = 1\n")
    r = subprocess.run([exe, "--scenario", bad], cwd=work, capture_output=True, text=True, timeout=DEADLINE * 3)
    check(r.returncode == 2 and "bad.toml:2: target '232:99' is neither" in r.stderr,
          f"--scenario with a bad file ends the start: {r.returncode} {r.stderr}")


def test_endpoint(kind, exe):
    work = tempfile.mkdtemp()
    path = os.path.join(work, "control.sock")
    with open(path, "w") as f:
        f.write("not a socket")
    r = subprocess.run([exe, "--control", path], cwd=work, capture_output=True, text=True, timeout=DEADLINE * 3,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check(r.returncode == 2 and "not a socket" in r.stderr, f"a file at the path is refused: {r.returncode} {r.stderr}")
    check(open(path).read() == "not a socket", "the file at the path is left alone")
    os.unlink(path)
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(path)
    stale.close()  # a socket nobody answers: a dead run's
    p = Program(kind, exe, work)
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "the socket has mode 0600")
    check(Control(path).ok("get")["faults"] == [], "the stale socket was replaced")
    status = p.stop()
    check(status == 0, f"SIGTERM ends it with status 0, not {status}")
    check(not os.path.exists(path), "the socket goes at exit")


def main():
    kind, exe = sys.argv[1], os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp()
    p = Program(kind, exe, work)
    try:
        c = Control(p.control)
        test_faults(p, c)
        test_set_and_refusals(p, c)
        test_wait_and_clients(p, c)
        test_waits_hold_nothing(p, c)
        test_scenario(p, c)
        test_event_log(p)
    finally:
        status = p.stop()
    check(status == 0, f"SIGTERM ends it with status 0, not {status}")
    test_endpoint(kind, exe)
    test_refused_scenario(kind, exe)
    if failures:
        print(f"control ({kind}): {len(failures)} failed", file=sys.stderr)
        sys.exit(1)
    print(f"control ({kind}): all passed")


if __name__ == "__main__":
    main()
