"""docs/python.md's example: a toy monitoring backend tested with the
`palisor` fixture. It polls channel 3 of the 232 line, calls a silent line
"lost" and a value over 2500 an alarm."""
import os
import select
import struct
import termios
import time
import tty

from palisor import with_crc


class ToyBackend:
    """What is under test: poll, time out, judge."""

    REQUEST = with_crc([0x01, 0x03, 0x00, 0x00, 0x00, 0x10])

    def __init__(self, port, timeout=2.0):
        self.fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)
        self.timeout = timeout

    def poll(self):
        """Channel 3's value, or None when the line stays silent."""
        os.write(self.fd, self.REQUEST)
        reply, end = b"", time.monotonic() + self.timeout
        while len(reply) < 37 and select.select([self.fd], [], [], max(0, end - time.monotonic()))[0]:
            reply += os.read(self.fd, 37 - len(reply))
        if len(reply) != 37 or with_crc(reply[:-2]) != reply:
            return None
        return struct.unpack(">16H", reply[3:35])[2]

    def state(self):
        value = self.poll()
        return "lost" if value is None else "alarm" if value > 2500 else "ok"

    def close(self):
        os.close(self.fd)


def until(check, wanted, seconds=30):
    """Polls as a backend does until `check` gives `wanted`; the last state."""
    end = time.monotonic() + seconds
    state = check()
    while state != wanted and time.monotonic() < end:
        time.sleep(0.05)
        state = check()
    return state


def test_a_silent_line_is_lost(palisor):
    backend = ToyBackend(palisor.port232)
    try:
        assert backend.state() == "ok"
        palisor.fault("232", "silent for=5")
        assert until(backend.state, "lost") == "lost"
    finally:
        backend.close()
    assert list(palisor.events(fault="silent"))  # the event log says why


def test_an_alarm_when_a_scenario_crosses_the_threshold(palisor, tmp_path):
    ramp = tmp_path / "ramp.toml"
    ramp.write_text('[[value]]\ntarget = "232:3"\nshape = "ramp"\nfrom = 2000\nto = 3000\nseconds = 2\n')
    backend = ToyBackend(palisor.port232)
    try:
        assert backend.state() == "ok"
        palisor.scenario_load(str(ramp))
        assert until(backend.state, "alarm") == "alarm"
    finally:
        backend.close()
