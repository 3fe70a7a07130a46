"""The package against a real program: a backend's view of the lines, the
control channel's commands and refusals, the event log, and the clean-up a
test suite relies on when a test fails or is interrupted."""
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import textwrap
import time
import tty

import pytest

from palisor import PalisorError, with_crc

HERE = os.path.dirname(os.path.abspath(__file__))


POLL232 = with_crc([0x01, 0x03, 0x00, 0x00, 0x00, 0x10])


def poll485(address):
    return with_crc([address, 0x03, 0x00, 0x00, 0x00, 0x0E])


class Backend:
    """The backend's end of a virtual port."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)

    def send(self, frame):
        os.write(self.fd, frame)

    def read(self, size, deadline=10.0):
        got = b""
        end = time.monotonic() + deadline
        while len(got) < size and select.select([self.fd], [], [], max(0, end - time.monotonic()))[0]:
            got += os.read(self.fd, size - len(got))
        return got

    def poll(self, request, size, deadline=10.0):
        self.send(request)
        return self.read(size, deadline)

    def close(self):
        os.close(self.fd)


def test_values_faults_and_events(palisor):
    backend = Backend(palisor.port232)
    try:
        palisor.set("232", 1, "1f4")
        reply = backend.poll(POLL232, 37)
        assert len(reply) == 37 and struct.unpack(">H", reply[3:5])[0] == 0x1F4
        fault = palisor.fault("232", "silent count=1")
        assert backend.poll(POLL232, 37, deadline=0.5) == b""
        assert len(backend.poll(POLL232, 37)) == 37
    finally:
        backend.close()
    events = list(palisor.events(line="232", follow=True, timeout=0.5))
    assert [e["outcome"] for e in events] == ["answered", "fault:silent", "answered"]
    assert [e["fault"] for e in palisor.events(fault="silent")] == [fault]
    assert palisor.stats()["232"]["polls"] == 3


def test_refusals_raise_with_the_channels_sentence(palisor):
    with pytest.raises(PalisorError, match="unknown fault kind 'explode'"):
        palisor.fault("485:5", "explode")
    with pytest.raises(PalisorError, match="no fault 99 is armed"):
        palisor.clear(99)
    assert palisor.get()["faults"] == []


def test_several_palisors_in_one_test(palisor_factory):
    a = palisor_factory(config={"val485_Addr1": 5, "val485_Value1": "11"})
    b = palisor_factory(config={"val485_Addr1": 5, "val485_Value1": "22"})
    assert a.folder != b.folder and a.port485 != b.port485
    for p, value in ((a, 0x11), (b, 0x22)):
        backend = Backend(p.port485)
        try:
            reply = backend.poll(poll485(5), 33)
        finally:
            backend.close()
        assert reply[0] == 5 and struct.unpack(">I", reply[3:7])[0] == value


# Four at once under -n 4: each its own folder, ports and values, polled
# while the others are.
@pytest.mark.parametrize("n", range(4))
def test_side_by_side(palisor, n):
    palisor.set("232", 2, "%x" % (0x100 + n))
    backend = Backend(palisor.port232)
    try:
        for _ in range(20):
            reply = backend.poll(POLL232, 37)
            assert struct.unpack(">H", reply[5:7])[0] == 0x100 + n
    finally:
        backend.close()


def test_a_scenario(palisor, tmp_path):
    scenario = tmp_path / "s.toml"
    scenario.write_text('[[value]]\ntarget = "232:4"\nshape = "const"\nvalue = 0x2a\n')
    assert palisor.scenario_load(str(scenario))["name"] == "s.toml"
    assert palisor.scenario_status()["running"] is True
    palisor.scenario_stop()
    with pytest.raises(PalisorError, match="no scenario runs"):
        palisor.scenario_stop()


SUITE = """
import os, select, time, tty
def test_fails(palisor):
    fd = os.open(palisor.port232, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    os.write(fd, bytes.fromhex("010300000010 4406"))
    next(palisor.events(follow=True))  # the poll is in the event log
    os.close(fd)
    assert False, "on purpose"
def test_interrupted(palisor):
    open(os.environ["MARK"], "w").write(palisor.folder)
    time.sleep(60)
"""


def leftovers(exe, folder):
    """Processes of `exe` still running with a path in `folder`, and files left there."""
    running = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0].decode(errors="replace")) == os.path.basename(exe) and \
                any(folder.encode() in a for a in argv):
            running.append(pid)
    # Qt makes its runtime folder in TMPDIR when XDG_RUNTIME_DIR is unset: the toolkit's, not ours.
    return running, [name for name in os.listdir(folder) if not name.startswith("runtime-")]


def test_clean_up_after_a_failing_and_an_interrupted_test(request, tmp_path):
    """No process, socket or folder is left when a test fails, nor when the
    run is interrupted (Ctrl+C) in the middle of one."""
    exe = request.config.getoption("--palisor-exe")
    (tmp_path / "test_suite.py").write_text(SUITE)
    temp = tmp_path / "tmp"
    temp.mkdir()
    mark = tmp_path / "mark"
    env = dict(os.environ, TMPDIR=str(temp), MARK=str(mark), PYTHONPATH=os.path.dirname(HERE))
    base = [sys.executable, "-m", "pytest", "-p", "palisor.pytest_plugin", "-p", "no:cacheprovider", "-q",
            "--palisor-exe", exe, str(tmp_path / "test_suite.py")]
    failed = subprocess.run(base + ["-k", "fails"], env=env, capture_output=True, text=True, timeout=120)
    assert failed.returncode == 1, failed.stdout
    assert "palisor 1: the event log's last lines" in failed.stdout and '"outcome":"answered"' in failed.stdout, \
        failed.stdout
    assert leftovers(exe, str(temp)) == ([], [])

    run = subprocess.Popen(base + ["-k", "interrupted"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    end = time.monotonic() + 60
    while not mark.exists() or not mark.read_text():
        assert time.monotonic() < end and run.poll() is None, "the test never started"
        time.sleep(0.02)
    run.send_signal(signal.SIGINT)
    run.communicate(timeout=60)
    assert leftovers(exe, str(temp)) == ([], [])
