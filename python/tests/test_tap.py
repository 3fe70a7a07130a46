"""A tap between a backend and a device: here the device is a Palisor of its
own, its faults armed through its control channel, and the tap a second
Palisor that stands on the device's backend-side link. The recording must
hold exactly the exchanges the backend saw, in order, with their bytes and
what a master finds wrong with them."""
import os

import pytest

from palisor import find_program
from test_palisor import Backend, poll485

DEVICE_CONFIG = {"val485_Addr1": 5, "val485_Value1": "12345678", "val485_Addr2": 7, "val485_Value2": "abc"}
REPLY485 = 33
TIMEOUT_MS = 800  # the tap's wait for a reply; the device's delay below stays well inside it
DELAY_MS = 100


@pytest.fixture
def headless_only(request):
    exe = find_program(request.config.getoption("--palisor-exe"))
    if not os.path.basename(exe).startswith("palisor-headless"):
        pytest.skip("--tap and --record are palisor-headless's options; the window has no tap")


def hex_of(data):
    return " ".join("%02x" % b for b in data)


def test_the_recording_holds_what_the_backend_saw(palisor_factory, headless_only):
    device = palisor_factory(config=DEVICE_CONFIG)
    tap = palisor_factory(tap={"485": device.port485}, args=["--tap-timeout", str(TIMEOUT_MS)])
    backend = Backend(tap.port485)
    # (address, fault armed on the device before the poll, bytes the backend
    # waits for, the defect the recording must name)
    steps = [
        (5, None, REPLY485, None),
        (5, "badcrc count=1", REPLY485, "bad-crc"),
        (7, "silent count=1", 0, "no-reply"),
        (7, "truncate 10 count=1", 10, "short"),
        (5, "delay %d count=1" % DELAY_MS, REPLY485, None),
        (9, None, 0, "no-reply"),  # no slot on the device: it stays quiet
    ]
    seen = []
    try:
        for address, fault, size, _ in steps:
            if fault:
                device.fault("485:%d" % address, fault)
            request = poll485(address)
            # A silent device: the backend's patience, then its next poll
            # (which closes the exchange, or the tap's time-out does).
            got = backend.poll(request, size) if size else backend.poll(request, 1, deadline=0.3)
            seen.append((request, got))
    finally:
        backend.close()
    assert [len(got) for _, got in seen] == [size for _, _, size, _ in steps]
    lines = tap.recording(lines=len(steps))
    assert len(lines) == len(steps), lines
    for n, ((address, _, _, defect), (request, got), line) in enumerate(zip(steps, seen, lines), 1):
        assert line["channel"] == "485" and line["poll"] == n and line["address"] == address
        assert line["received"] == hex_of(request)
        assert line["sent"] == (hex_of(got) if got else None)
        assert line["defect"] == defect
        assert line["outcome"] == ("answered" if got else "no-reply")
        assert line["forwarded_ms"] >= line["mono"] * 1000 - 1  # mono is to the millisecond
        if got:
            assert line["last_ms"] >= line["first_ms"] >= line["forwarded_ms"]
    # A replay's turnaround is first_ms - forwarded_ms: the device's delay is in it.
    delayed = lines[4]
    assert delayed["first_ms"] - delayed["forwarded_ms"] >= DELAY_MS
    # The device sent what the backend got, no byte more or less.
    device_sent = [e["sent"] for e in device.events(line="485", follow=True, timeout=1.0)]
    assert [l["sent"] for l in lines if l["sent"]] == [s for s in device_sent if s]
