"""The line in time, as a backend sees it on virtual ports at 1200 baud 8N1
(a character is 8.33 ms, so every figure here is far above what scheduling
on a loaded machine could add). Every verdict is an order or a lower bound:
a late machine only makes replies later."""
import subprocess
import time

import pytest

from palisor import PalisorError, with_crc
from test_palisor import POLL232, Backend as Line, poll485  # Line: the backend's end of a virtual port

CHAR = 10 / 1200  # seconds a character takes at 1200 8N1
REPLY232, REPLY485 = 37, 33
CONFIG = dict([("val232_%d" % i, "%x" % i) for i in range(1, 17)] +
              [("val485_Addr1", 5), ("val485_Value1", "12345678"), ("val485_Addr2", 7), ("val485_Value2", "abc")])


@pytest.fixture
def wire(palisor_factory):
    """A Palisor at 1200 baud with the backend's ends of both lines."""
    p = palisor_factory(config=CONFIG, line={"Baud": 1200})
    p.line232, p.line485 = Line(p.port232), Line(p.port485)
    yield p
    p.line232.close()
    p.line485.close()


def event_of(p, channel, poll):
    for e in p.events(line=channel, follow=True):
        if e["poll"] == poll:
            return e
    raise AssertionError("no event of %s poll %d" % (channel, poll))


def polls(p, channel):
    return p.stats()[channel]["polls"]


def counted(p, channel, n, seconds=10):
    """Waits until `n` polls of the line are counted: a poll is, once the
    link is done with its reply, a moment after the backend read the last byte."""
    end = time.monotonic() + seconds
    while polls(p, channel) < n:
        assert time.monotonic() < end, "%s: %d polls never counted" % (channel, n)
        time.sleep(0.01)
    return n


def crc_ok(frame):
    return len(frame) >= 3 and with_crc(frame[:-2]) == frame


def test_replies_leave_no_faster_than_the_wire(wire):
    for line, request, size, channel in ((wire.line232, POLL232, REPLY232, "232"),
                                         (wire.line485, poll485(5), REPLY485, "485")):
        before = polls(wire, channel)
        sent = time.monotonic()
        line.send(request)
        got = line.read(size)
        took = time.monotonic() - sent
        assert len(got) == size and crc_ok(got), got.hex(" ")
        assert took >= size * CHAR, "%d bytes in %.1f ms" % (size, took * 1000)
        e = event_of(wire, channel, before + 1)
        assert e["due_ms"] >= e["mono"] * 1000 - 1 and e["first_ms"] - e["due_ms"] >= CHAR * 1000 * 0.999, e
        assert e["last_ms"] - e["due_ms"] >= size * CHAR * 1000 * 0.999, e
    lines = wire.get()["lines"]
    assert lines["232"]["baud"] == 1200 and lines["232"]["paced"] is True and lines["485"]["paced"] is True


def test_a_devices_turnaround_comes_before_its_reply(wire):
    wire.set("485:7", "turnaround", "250..250")
    assert wire.get()["lines"]["485"]["devices"] == [{"addr": 7, "turnaround": "250..250"}]
    before = polls(wire, "485")
    sent = time.monotonic()
    wire.line485.send(poll485(7))
    got = wire.line485.read(REPLY485)
    took = time.monotonic() - sent
    assert len(got) == REPLY485 and got[0] == 7
    assert took >= 0.25 + REPLY485 * CHAR, took
    e = event_of(wire, "485", before + 1)
    assert e["due_ms"] - e["mono"] * 1000 >= 249, e
    wire.set("485:7", "turnaround", "line")
    assert wire.get()["lines"]["485"]["devices"] == []
    with pytest.raises(PalisorError, match="turnaround takes MIN..MAX"):
        wire.set("485:7", "turnaround", "9..3")


def test_a_gap_inside_a_reply(wire):
    wire.line232.send(POLL232)
    normal = wire.line232.read(REPLY232)
    wire.fault("232", "gap 400 at=5 count=1")
    sent = time.monotonic()
    wire.line232.send(POLL232)
    got = wire.line232.read(REPLY232)
    took = time.monotonic() - sent
    assert got == normal
    assert took >= 0.4 + REPLY232 * CHAR, took


def test_a_device_that_needs_time_to_recover(wire):
    wire.line485.send(poll485(5))
    assert len(wire.line485.read(REPLY485)) == REPLY485
    answered_at = time.monotonic()
    wire.fault("485:5", "recover 3000 count=2")
    before = counted(wire, "485", 1)
    soon = time.monotonic() - answered_at
    wire.line485.send(poll485(5))
    e = event_of(wire, "485", before + 1)
    if soon < 1.0:  # else this machine stalled: the window may have passed
        assert e["outcome"] == "fault:recover" and e["sent"] is None, (soon, e)
    time.sleep(max(0.0, answered_at + 3.1 - time.monotonic()))  # the device's own recovery time passing
    wire.line485.send(poll485(5))
    got = wire.line485.read(REPLY485)
    assert len(got) == REPLY485 and got[0] == 5
    assert event_of(wire, "485", before + 2)["outcome"] == "answered"


def test_two_devices_at_once_collide(wire):
    wire.line485.send(poll485(5))
    normal = wire.line485.read(REPLY485)
    before = counted(wire, "485", 1)
    wire.line485.send(poll485(5) + poll485(7))  # both answer at once
    got = wire.line485.read(REPLY485)
    extra = wire.line485.read(1, deadline=0.3)
    assert len(got) == REPLY485 and not extra, (got + extra).hex(" ")
    assert all(a != b for a, b in zip(got, normal)), got.hex(" ")
    e5, e7 = event_of(wire, "485", before + 1), event_of(wire, "485", before + 2)
    assert (e5["address"], e5["collision"], e7["address"], e7["collision"]) == (5, 7, 7, 5)


PYMODBUS = """
import sys
from pymodbus.client import ModbusSerialClient
client = ModbusSerialClient(port=sys.argv[1], baudrate=1200, timeout=float(sys.argv[2]), retries=0)
client.connect()
r = client.read_holding_registers(0, 16, slave=1)
print("error" if r.isError() else " ".join(str(v) for v in r.registers))
"""


def test_a_third_party_masters_time_out_as_on_a_real_line(wire):
    """pymodbus with a time-out shorter than the reply's wire time (308 ms)
    times out; with a longer one it reads the values."""
    before = polls(wire, "232")
    short = subprocess.run(["/usr/bin/python3", "-c", PYMODBUS, wire.port232, "0.15"], capture_output=True,
                           text=True, timeout=60)
    assert short.stdout.strip() == "error", short.stdout + short.stderr[-300:]
    event_of(wire, "232", before + 1)  # the late reply is off the line before the next master starts
    long = subprocess.run(["/usr/bin/python3", "-c", PYMODBUS, wire.port232, "3"], capture_output=True, text=True,
                          timeout=60)
    assert long.stdout.split() == [str(i) for i in range(1, 17)], long.stdout + long.stderr[-300:]
