"""A tap between a backend and a device: here the device is a Palisor of its
own, its faults armed through its control channel, and the tap a second
Palisor that stands on the device's backend-side link. The recording must
hold exactly the exchanges the backend saw, in order, with their bytes and
what a master finds wrong with them."""
import os

import pytest

from palisor import find_program
from test_palisor import Backend, poll485
from test_line_time import counted
from test_replay import CHAR_MS, ORDER, poll_in_turn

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
        assert line["forwarded_ms"] >= line["mono"] * 1000 - 0.001  # both to the microsecond
        if got:
            assert line["last_ms"] >= line["first_ms"] >= line["forwarded_ms"]
    # For the control channel and the event log a tapped line is a line as
    # any other: its exchanges are its polls.
    counted(tap, "485", len(steps))
    assert [(e["received"], e["sent"]) for e in tap.events(line="485")] == [(l["received"], l["sent"]) for l in lines]
    assert tap.stats()["backend"]["485"]["polls"] == len(steps)
    # A replay's turnaround is first_ms - forwarded_ms: the device's delay is in it.
    delayed = lines[4]
    assert delayed["first_ms"] - delayed["forwarded_ms"] >= DELAY_MS
    # The device sent what the backend got, no byte more or less.
    device_sent = [e["sent"] for e in device.events(line="485", follow=True, timeout=1.0)]
    assert [l["sent"] for l in lines if l["sent"]] == [s for s in device_sent if s]


DEVICE_SCENARIO = """
seed = 11
[[value]]
target = "485:5"
shape = "ramp"
from = 1000
to = 900000
seconds = 2
[turnaround]
"485:5" = "10..30"
"485:7" = 25
[[fault]]
target = "485:7"
at = 0.2
count = 1
fault = "silent"
[[fault]]
target = "485:5"
at = 0.6
count = 1
fault = "badcrc"
"""


def test_a_tapped_device_replays_as_it_was_recorded(palisor_factory, headless_only, tmp_path):
    """The whole road: a device (a scenario moving a value, faults on cue,
    turnarounds of its own) recorded through a tap as a backend polls it,
    then the recording answering the same backend in CI."""
    (tmp_path / "device.toml").write_text(DEVICE_SCENARIO, encoding="utf-8")
    device = palisor_factory(config=DEVICE_CONFIG, scenario=str(tmp_path / "device.toml"))
    tap = palisor_factory(tap={"485": device.port485}, args=["--tap-timeout", "300"])

    def on_cue(i):
        if i == 7:
            device.fault("485:7", "truncate 9 count=1")

    at_site = poll_in_turn(tap, on_cue)
    recording = tap.recording(lines=len(ORDER))
    assert {"bad-crc", "no-reply", "short"} <= {l["defect"] for l in recording}
    (tmp_path / "field.jsonl").write_text(open(tap.record_path, encoding="utf-8").read(), encoding="utf-8")
    tap.close()
    device.close()

    (tmp_path / "ci.toml").write_text('[[replay]]\ntarget = "485:5"\nfile = "field.jsonl"\n'
                                      '[[replay]]\ntarget = "485:7"\nfile = "field.jsonl"\n', encoding="utf-8")
    ci = palisor_factory(scenario=str(tmp_path / "ci.toml"), line={"Turnaround": "200"})
    in_ci = poll_in_turn(ci)
    assert in_ci == at_site

    recorded = {n: l for n, l in enumerate(recording, 1)}
    replayed = list(ci.events(line="485", follow=True, timeout=2.0))[:len(ORDER)]
    assert [e["replay"] for e in replayed if e["address"] != 9] == [n for n, l in recorded.items() if l["address"] != 9]
    for e in replayed:
        if e["replay"] is None:
            continue
        source = recorded[e["replay"]]
        assert (e["received"], e["sent"], e["defect"]) == (source["received"], source["sent"], source["defect"])
        if e["sent"] is None:
            continue
        # The device's turnaround as the tap saw it, against the plan and the wire.
        wanted = source["first_ms"] - source["forwarded_ms"]
        planned_first = e["due_ms"] + CHAR_MS - e["mono"] * 1000
        assert wanted - 0.01 <= planned_first <= wanted + CHAR_MS + 0.01, (e, source)
        assert e["first_ms"] - e["mono"] * 1000 >= wanted - 0.01
