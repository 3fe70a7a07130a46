"""Replies from a recording: a simulated incident's event log, kept as a
fixture, answers the same backend with the same bytes and failures in the
same order, each at its recorded reply time. Times are judged by lower
bounds and by what was planned (due_ms), never by how soon a loaded
machine wrote."""
import os
import time

import pytest

from palisor import PalisorError
from test_palisor import Backend, poll485

CHAR_MS = 10 / 9600 * 1000  # a character at 9600 8N1
CONFIG = {"val485_Addr1": 5, "val485_Value1": "12345678", "val485_Addr2": 7, "val485_Value2": "abc"}
# Whom the backend asks, in turn; 9 has no device.
ORDER = [5, 7, 5, 7, 9, 5, 7, 5, 7, 5, 7, 5]
PERIOD = 0.15  # seconds from one request to the next


def exchange(line, request, quiet=0.12):
    """What came back for `request`: bytes until the line was quiet `quiet` s."""
    line.send(request)
    got = b""
    while True:
        more = line.read(64, deadline=quiet)
        if not more:
            return got
        got += more


def poll_in_turn(p, during=None):
    """The backend's run: ORDER at its pace; `during(i)` before request i."""
    line = Backend(p.port485)
    got = []
    try:
        start = time.monotonic()
        for i, address in enumerate(ORDER):
            if during:
                during(i)
            got.append(exchange(line, poll485(address)))
            time.sleep(max(0.0, start + (i + 1) * PERIOD - time.monotonic()))  # the backend's own pace
    finally:
        line.close()
    return got


def all_events(p, n):
    end = time.monotonic() + 10
    while True:
        events = list(p.events(line="485"))
        if len(events) >= n:
            return events
        assert time.monotonic() < end, "only %d of %d events" % (len(events), n)
        time.sleep(0.01)


def faults_on_cue(p):
    def arm(i):
        if i == 0:
            p.fault("485:5", "badcrc count=1")
            p.fault("485:7", "silent count=1")
        if i == 6:
            p.fault("485:5", "truncate 10 count=1")
            p.fault("485:7", "wrongfunc 4 count=1")
        if i == 8:
            p.fault("485:5", "delay 60")
        if i == 9:
            p.fault("485:5", "gap 40 at=10 count=1")  # a pause inside the reply
    return arm


def test_a_simulated_incident_replays_byte_for_byte(palisor_factory, tmp_path):
    site = palisor_factory(config=CONFIG, line={"Turnaround": "20..40"})
    recorded = poll_in_turn(site, faults_on_cue(site))
    recording = tmp_path / "incident.jsonl"
    events = all_events(site, len(ORDER))
    with open(site.events_path, encoding="utf-8") as f:
        recording.write_text(f.read(), encoding="utf-8")
    site.close()
    assert {e["defect"] for e in events} >= {None, "bad-crc", "no-reply", "short", "wrong-function"}

    scenario = tmp_path / "ci.toml"
    scenario.write_text('[[replay]]\ntarget = "485:5"\nfile = "incident.jsonl"\n'
                        '[[replay]]\ntarget = "485:7"\nfile = "incident.jsonl"\n', encoding="utf-8")
    # The line's own turnaround is far from every recorded one: a replay must not add it.
    ci = palisor_factory(scenario=str(scenario), line={"Turnaround": "200"})
    replayed = poll_in_turn(ci)
    assert replayed == recorded

    again = all_events(ci, len(ORDER))
    by_line = {n: e for n, e in enumerate(events, 1)}
    for e in again:
        if e["address"] == 9:
            assert e["replay"] is None and e["sent"] is None
            continue
        source = by_line[e["replay"]]
        assert (source["received"], source["sent"], source["defect"]) == (e["received"], e["sent"], e["defect"])
        if e["sent"] is None:
            continue
        # The log's times are to the microsecond.
        wanted = source["first_ms"] - source["mono"] * 1000
        planned_first = e["due_ms"] + CHAR_MS - e["mono"] * 1000  # a paced byte is off a character after it began
        assert wanted - 0.01 <= planned_first <= wanted + CHAR_MS + 0.01, (e, source)
        assert e["first_ms"] - e["mono"] * 1000 >= wanted - 0.01  # late only, never early
        # A pause inside the reply is kept: the last byte no sooner than
        # recorded, give or take the one and a half characters a pause must
        # exceed to be one.
        assert e["last_ms"] - e["first_ms"] >= source["last_ms"] - source["first_ms"] - 1.5 * CHAR_MS - 0.01
    assert [e["replay"] for e in again if e["replay"]] == [n for n, e in by_line.items() if e["address"] != 9]
    # The gap was recorded, so its pause was replayed as a part of its own.
    assert any(e["last_ms"] - e["first_ms"] > 32 * CHAR_MS + 30 for e in events if e["sent"])


def test_a_recording_with_a_bad_line_is_refused_with_its_line(palisor_factory, tmp_path):
    good = ('{"time":"2027-01-04T09:00:00.000","mono":1.000,"channel":"485","poll":1,"received":"05 03 00 00 00 0e c5 8a",'
            '"sent":null,"address":5}\n')
    (tmp_path / "field.jsonl").write_text(good + good + good[:40] + "\n" + good, encoding="utf-8")
    scenario = tmp_path / "ci.toml"
    scenario.write_text('seed = 3\n[[replay]]\ntarget = "485:5"\nfile = "field.jsonl"\n', encoding="utf-8")
    with pytest.raises(PalisorError) as refused:
        palisor_factory(scenario=str(scenario))
    assert "ci.toml:2: %s:3: not an event line" % (tmp_path / "field.jsonl") in str(refused.value)
