#!/usr/bin/env python3
"""End to end: the line in time, as a backend sees it on virtual ports at
1200 baud 8N1 (a character is 8.33 ms, so every figure here is far above
what scheduling on a loaded machine could add). Every verdict is an order
or a lower bound: a late machine only makes replies later.

Usage: line_time_e2e.py PROGRAM
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_e2e import (POLL232, Control, Program, check, crc_ok, failures, poll485,  # noqa: E402
                         wait_for)

CHAR = 10 / 1200  # seconds a character takes at 1200 8N1
REPLY232, REPLY485 = 37, 33


def events(p):
    with open(p.events) as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def event_of(p, channel, poll):
    found = []
    wait_for(lambda: found.extend(e for e in events(p) if e["channel"] == channel and e["poll"] == poll) or found,
             f"the event of {channel} poll {poll}")
    return found[0]


def polls(c, channel):
    return c.ok("stats")[channel]["polls"]


def test_paced(p, c):
    """A reply leaves no faster than the wire would carry it."""
    for line, request, size, channel in ((p.line232, POLL232, REPLY232, "232"),
                                         (p.line485, poll485(5), REPLY485, "485")):
        before = polls(c, channel)
        sent = time.monotonic()
        line.send(request)
        got = line.read(size)
        took = time.monotonic() - sent
        check(len(got) == size and crc_ok(got), f"{channel}: a paced reply arrives whole: {got.hex(' ')}")
        check(took >= size * CHAR, f"{channel}: {size} bytes took {took * 1000:.1f} ms, under {size * CHAR * 1000:.1f} ms")
        e = event_of(p, channel, before + 1)
        request_end = e["mono"] * 1000
        check(e["due_ms"] >= request_end - 1 and e["first_ms"] - e["due_ms"] >= CHAR * 1000 * 0.999,
              f"{channel}: the first byte is off the wire a character after the request: {e}")
        check(e["last_ms"] - e["due_ms"] >= size * CHAR * 1000 * 0.999, f"{channel}: the last byte {size} characters "
              f"after the reply began: {e}")
    line = c.ok("get")["lines"]
    check(line["232"]["baud"] == 1200 and line["232"]["paced"] is True and line["485"]["paced"] is True,
          f"get shows the lines in force: {line}")


def test_turnaround(p, c):
    """A device's response time comes before its reply, drawn from its range."""
    c.ok("set 485:7 turnaround 250..250")
    check(c.ok("get")["lines"]["485"]["devices"] == [{"addr": 7, "turnaround": "250..250"}], "get lists it")
    before = polls(c, "485")
    sent = time.monotonic()
    p.line485.send(poll485(7))
    got = p.line485.read(REPLY485)
    took = time.monotonic() - sent
    check(len(got) == REPLY485 and got[0] == 7, f"address 7 answers after its turnaround: {got.hex(' ')}")
    check(took >= 0.25 + REPLY485 * CHAR, f"turnaround 250 ms: the reply was in after {took * 1000:.0f} ms")
    e = event_of(p, "485", before + 1)
    check(e["due_ms"] - e["mono"] * 1000 >= 249, f"the reply was due 250 ms after the request: {e}")
    check(e["silence_ms"] is not None and e["silence_ms"] > 0, f"the quiet before a line's later poll: {e}")
    c.ok("set 485:7 turnaround line")
    check(c.ok("get")["lines"]["485"]["devices"] == [], "the line's own turnaround again")
    refused = c.ask("set 485:7 turnaround 9..3")
    check(refused.get("ok") is False, f"a range whose end is below its start is refused: {refused}")


def test_gap(p, c):
    """gap MS at=N: the reply's first N bytes, a pause, the rest."""
    normal = None
    p.line232.send(POLL232)
    normal = p.line232.read(REPLY232)
    c.ok("fault 232 gap 400 at=5 count=1")
    sent = time.monotonic()
    p.line232.send(POLL232)
    head = p.line232.read(5)
    rest = p.line232.read(REPLY232 - 5)
    took = time.monotonic() - sent
    check(head + rest == normal, f"the gapped reply is the reply: {(head + rest).hex(' ')}")
    check(took >= 0.4 + REPLY232 * CHAR, f"the gap of 400 ms is in it: {took * 1000:.0f} ms in all")


def test_recover(p, c):
    """recover MS: a poll that comes too soon after the device's last reply
    goes unanswered; one after the window is answered."""
    p.line485.send(poll485(5))
    check(len(p.line485.read(REPLY485)) == REPLY485, "address 5 answers before the fault")
    answered_at = time.monotonic()
    c.ok("fault 485:5 recover 3000 count=2")
    before = polls(c, "485")
    soon = time.monotonic() - answered_at
    p.line485.send(poll485(5))
    wait_for(lambda: polls(c, "485") > before, "the poll too soon")
    e = event_of(p, "485", before + 1)
    if soon < 1.0:  # else this machine stalled: the window may have passed
        check(e["outcome"] == "fault:recover" and e["sent"] is None, f"a poll {soon:.2f} s after the reply is ignored: {e}")
    time.sleep(max(0.0, answered_at + 3.1 - time.monotonic()))  # the device's own recovery time passing
    p.line485.send(poll485(5))
    got = p.line485.read(REPLY485)
    check(len(got) == REPLY485 and got[0] == 5, f"a poll after the window is answered: {got.hex(' ')}")
    check(event_of(p, "485", before + 2)["outcome"] == "answered", "and logged as answered")
    c.ok("clear")


def test_collision(p, c):
    """Two devices whose replies are on the pair at once: one garbled reply."""
    p.line485.send(poll485(5))
    normal = p.line485.read(REPLY485)
    before = polls(c, "485")
    p.line485.send(poll485(5) + poll485(7))  # both answer at once
    got = p.line485.read(REPLY485)
    extra = p.line485.read(1, deadline=0.3)
    check(len(got) == REPLY485 and not extra, f"one reply's worth of characters: {(got + extra).hex(' ')}")
    check(all(a != b for a, b in zip(got, normal)), f"every character garbled: {got.hex(' ')}")
    e5, e7 = event_of(p, "485", before + 1), event_of(p, "485", before + 2)
    check(e5["address"] == 5 and e5["collision"] == 7 and e7["address"] == 7 and e7["collision"] == 5,
          f"both polls are marked with the other's address: {e5} {e7}")


PYMODBUS = """
import sys
from pymodbus.client import ModbusSerialClient
client = ModbusSerialClient(port=sys.argv[1], baudrate=1200, timeout=float(sys.argv[2]), retries=0)
client.connect()
r = client.read_holding_registers(0, 16, slave=1)
print("error" if r.isError() else " ".join(str(v) for v in r.registers))
"""


def test_third_party_timeout(p, c):
    """pymodbus with a time-out shorter than the reply's wire time (308 ms)
    times out, as on a real line; with a longer one it reads the values."""
    path = os.path.join(p.work, "backend3")
    before = polls(c, "232")
    short = subprocess.run(["/usr/bin/python3", "-c", PYMODBUS, path, "0.15"], capture_output=True, text=True,
                           timeout=60)
    check(short.stdout.strip() == "error", f"pymodbus at 0.15 s times out: {short.stdout} {short.stderr[-300:]}")
    event_of(p, "232", before + 1)  # the late reply is off the line before the next master starts
    long = subprocess.run(["/usr/bin/python3", "-c", PYMODBUS, path, "3"], capture_output=True, text=True, timeout=60)
    check(long.stdout.split() == [str(i) for i in range(1, 17)], f"pymodbus at 3 s reads: {long.stdout} {long.stderr[-300:]}")


def main():
    exe = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp()
    os.chmod(work, 0o755)
    p = Program("headless", exe, work, line_keys="Baud=1200\n")
    try:
        c = Control(p.control)
        test_paced(p, c)
        test_turnaround(p, c)
        test_gap(p, c)
        test_recover(p, c)
        test_collision(p, c)
        test_third_party_timeout(p, c)
    finally:
        status = p.stop()
    check(status == 0, f"SIGTERM ends it with status 0, not {status}")
    if failures:
        print(f"line in time: {len(failures)} failed", file=sys.stderr)
        sys.exit(1)
    print("line in time: all passed")


if __name__ == "__main__":
    main()
