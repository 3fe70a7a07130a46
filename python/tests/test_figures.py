"""The backend's figures: a backend polls with a cadence it records itself,
retries a silent address, leaves a too-short gap once and sends one bad
frame; Palisor's figures must say exactly that."""
import json
import os
import time

from palisor import with_crc
from test_palisor import Backend, poll485


def figures(p):
    return p.stats()["backend"]


def test_figures_of_a_backend(palisor_factory, tmp_path, request):
    stats_file = tmp_path / "figures.json"
    headless = "palisor-headless" in os.path.basename(request.config.getoption("--palisor-exe") or "")
    args = ["--stats-file", str(stats_file)] if headless else []  # the window shows them in stats only
    p = palisor_factory(config={"val485_Addr1": 5, "val485_Value1": "1"}, args=args)
    backend = Backend(p.port485)
    sent = []
    try:
        for _ in range(6):  # a steady cadence
            sent.append(time.monotonic())
            assert len(backend.poll(poll485(5), 33)) == 33
            time.sleep(0.05)
        p.fault("485:5", "silent count=3")
        for _ in range(3):  # three polls nothing answers: a poll and two retries
            sent.append(time.monotonic())
            assert backend.poll(poll485(5), 33, deadline=0.2) == b""
        sent.append(time.monotonic())
        assert len(backend.poll(poll485(5), 33)) == 33  # back
        # Two requests with no gap at all, and a frame whose CRC is wrong.
        sent += [time.monotonic()] * 2
        assert len(backend.poll(poll485(5) + poll485(5), 66)) == 66
        bad = bytearray(poll485(5))
        bad[-1] ^= 0xFF
        sent.append(time.monotonic())
        backend.poll(bytes(bad), 33, deadline=0.5)
        sent.append(time.monotonic())
        backend.poll(with_crc([5, 0x11]), 33, deadline=0.5)  # "report server id": no sensor answers it
    finally:
        backend.close()
    f = figures(p)["485"]["addresses"]["5"]
    assert f["polls"] == 14
    # Against the backend's own record: the mean of intervals is the run's
    # length over their number, so a reader's late wake-up moves it little.
    own = [(b - a) * 1000 for a, b in zip(sent, sent[1:])]
    mean_own = sum(own) / len(own)
    assert abs(f["interval_ms"]["mean"] - mean_own) < max(10, 0.2 * mean_own), (f["interval_ms"], mean_own)
    assert f["interval_ms"]["p95"] <= f["interval_ms"]["max"]
    assert f["short_silences"] == 1 and f["shortest_silence_chars"] < 3.5
    assert f["bad_crc"] == 1 and f["bad_length"] == 0 and f["other_function"] == 1
    assert f["silent_runs"] == 1 and f["longest_run"] == 3 and f["unanswered_now"] == 0
    run = f["last_run"]
    assert run["retries"] == 2
    spacing_own = (sent[8] - sent[6]) / 2 * 1000
    assert abs(run["spacing_ms"] - spacing_own) < max(50, spacing_own * 0.5), (run, spacing_own)
    assert run["return_ms"] > 0
    assert figures(p)["232"]["polls"] == 0

    p.command("stats reset")
    assert figures(p)["485"]["polls"] == 0 and figures(p)["485"]["addresses"] == {}
    p.close()
    if headless:
        written = json.loads(stats_file.read_text())
        assert written["485"]["polls"] == 0 and "since" in written
    assert not os.path.exists(p.folder)
