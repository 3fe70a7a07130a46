#!/usr/bin/env python3
"""The Linux end of a COM port that Wine maps to a pseudo-terminal.

Makes a pty pair, puts a symlink to the port side at --link (the path Wine's
COM mapping names), starts the given command (comm_probe.exe under Wine),
waits for its READY line and then, in echo mode, sends blocks of bytes and
checks that each comes back inverted. Prints one line per finding and exits
non-zero when a check fails.

Usage: pty_peer.py --link PATH --mode echo|silent [--sizes 1,8,...] -- CMD...
  echo:   round trips of the given sizes; checks the line settings Wine put
          on the terminal, the answers, that nothing else came back, and
          that the command ends cleanly.
  silent: never reads the pty while the command runs (a stalled peer);
          prints the command's lines.
"""
import argparse
import os
import random
import select
import statistics
import subprocess
import sys
import termios
import time

READY_LIMIT_S = 60.0
ANSWER_LIMIT_S = 5.0
EXIT_LIMIT_S = 30.0


def make_link(path, target):
    if os.path.islink(path):
        os.unlink(path)  # a stale link of an earlier run
    elif os.path.exists(path):
        sys.exit(f"pty_peer: {path} exists and is not a symlink")
    os.symlink(target, path)


class Probe:
    """The command's stdout, read line by line with deadlines."""

    def __init__(self, cmd):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.buf = b""
        self.lines = []

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
            return False
        data = os.read(self.proc.stdout.fileno(), 4096)
        if not data:
            return False
        self.buf += data
        return True

    def line(self, deadline):
        while b"\n" not in self.buf:
            if not self._fill(deadline):
                return None
        raw, self.buf = self.buf.split(b"\n", 1)
        text = raw.decode(errors="replace").rstrip("\r")
        self.lines.append(text)
        print(f"  probe: {text}", flush=True)
        return text

    def wait_for(self, prefix, limit_s):
        deadline = time.monotonic() + limit_s
        while (text := self.line(deadline)) is not None:
            if text.startswith(prefix):
                return text
        return None

    def finish(self, limit_s):
        """Reads the remaining lines and the exit code; kills on time-out."""
        deadline = time.monotonic() + limit_s
        while self.line(deadline) is not None:
            pass
        try:
            return self.proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def read_exact(fd, count, limit_s):
    deadline = time.monotonic() + limit_s
    got = b""
    while len(got) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        got += os.read(fd, count - len(got))
    return got


def drain(fd):
    got = b""
    while select.select([fd], [], [], 0)[0]:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: no port side open any more
            break
        if not chunk:
            break
        got += chunk
    return got


def check_line_settings(fd):
    """What Wine's SetCommState left on the terminal: raw 8N1, no flow control."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(fd)
    problems = []
    if cflag & termios.CSIZE != termios.CS8:
        problems.append("not 8 data bits")
    if cflag & (termios.PARENB | termios.CSTOPB | termios.CRTSCTS):
        problems.append("parity, 2 stop bits or RTS/CTS")
    if lflag & (termios.ICANON | termios.ECHO | termios.ISIG):
        problems.append("not raw (ICANON/ECHO/ISIG)")
    if iflag & (termios.IXON | termios.IXOFF | termios.ICRNL):
        problems.append("XON/XOFF or CR mapping")
    if oflag & termios.OPOST:
        problems.append("output post-processing")
    speed_ok = ospeed == termios.B9600 or (cflag & termios.CBAUD) == 0o10000  # BOTHER: termios2 speed
    if not speed_ok:
        problems.append(f"speed code {ospeed:#o}")
    print(f"TERMIOS {'ok' if not problems else 'bad: ' + ', '.join(problems)}"
          f" cflag={cflag:#o} ospeed={ospeed:#o}")
    return not problems


def round_trips(master, sizes):
    rng = random.Random(1)
    by_size = {}
    for size in sizes:
        payload = bytes(rng.randrange(256) for _ in range(size))
        t0 = time.perf_counter()
        os.write(master, payload)
        answer = read_exact(master, size, ANSWER_LIMIT_S)
        ms = (time.perf_counter() - t0) * 1000
        if answer != bytes(b ^ 0xFF for b in payload):
            print(f"ROUNDTRIP bad size={size}: got {len(answer)} bytes, wrong or missing")
            return False
        by_size.setdefault(size, []).append(ms)
    for size, times in by_size.items():
        print(f"ROUNDTRIP ok size={size} n={len(times)} ms min={min(times):.2f}"
              f" median={statistics.median(times):.2f} max={max(times):.2f}")
    return True


def run_echo(master, slave, probe, sizes):
    ok = check_line_settings(slave)
    ok = round_trips(master, sizes) and ok
    rc = probe.finish(EXIT_LIMIT_S)
    extra = drain(master)
    if extra:
        print(f"EXTRA bad: {len(extra)} unexpected bytes came back")
    for want in ("ECHO ok", "CLOSE ok", "EXIT 0"):
        if not any(line.startswith(want) for line in probe.lines):
            print(f"MISSING '{want}'")
            ok = False
    print(f"PROBE exit={rc}")
    return ok and not extra and rc == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link", required=True)
    ap.add_argument("--mode", choices=("echo", "silent"), required=True)
    ap.add_argument("--sizes", default="")
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    cmd = args.cmd[1:] if args.cmd[:1] == ["--"] else args.cmd

    master, slave = os.openpty()
    make_link(args.link, os.ttyname(slave))
    try:
        probe = Probe(cmd)
        ready = probe.wait_for("READY", READY_LIMIT_S) is not None
        if ready:
            print(f"STARTED ms={(time.monotonic() - probe.started) * 1000:.0f} (spawn to READY)")
        elif args.mode == "echo":
            print(f"READY missing; PROBE exit={probe.finish(1)}")
            return 1
        if args.mode == "silent":
            print(f"PROBE exit={probe.finish(EXIT_LIMIT_S)}")
            return 0
        sizes = [int(s) for s in args.sizes.split(",") if s]
        return 0 if run_echo(master, slave, probe, sizes) else 1
    finally:
        os.unlink(args.link)


if __name__ == "__main__":
    sys.exit(main())
