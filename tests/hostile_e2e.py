#!/usr/bin/env python3
"""End to end: what careless scripts and hostile files do to a running
Palisor, through its control channel, its event log and its command line.
Nothing may hang it, end it or lose what it answers.

Usage: hostile_e2e.py headless|window PROGRAM
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile

from control_e2e import DEADLINE, Control, Program, check, failures, poll485

ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def read_whole_lines(fd):
    got = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            break
        if not chunk:
            break
        got += chunk
    return got[:got.rfind(b"\n") + 1]


def poll_many(p, n):
    """n polls of 485:5, each answered; how many were."""
    answered = 0
    for _ in range(n):
        p.line485.send(poll485(5))
        answered += len(p.line485.read(33)) == 33
    return answered


def test_event_fifo(p):
    """The event log is a FIFO nobody read at the start: the program started,
    and answers on after far more than a pipe holds; a reader that comes
    reads whole lines, and one that goes away ends nothing."""
    n = 700  # some 170 KB of events: beyond the 64 KB a pipe holds
    check(poll_many(p, n) == n, "every poll is answered while nobody reads the event log")
    fd = os.open(p.events, os.O_RDONLY | os.O_NONBLOCK)
    lines = read_whole_lines(fd).splitlines()
    check(len(lines) > 100 and all(json.loads(line)["channel"] == "485" for line in lines),
          f"a late reader reads whole event lines ({len(lines)})")
    os.close(fd)
    check(poll_many(p, 50) == 50, "polls are answered after the reader went away")


def test_scenario_files(p, c):
    fifo = os.path.join(p.work, "scenario.fifo")
    os.mkfifo(fifo)
    for path in (fifo, "/dev/zero"):
        reply = c.ask(f"scenario load {path}")
        check(reply.get("ok") is False and "not a regular file" in reply.get("error", ""),
              f"scenario load {path} is refused at once: {reply}")
    short = os.path.join(p.work, "short.toml")
    with open(short, "w") as f:
        f.write('loop = true\nlength = 1e-6\n[[fault]]\ntarget = "485:5"\nfault = "silent"\ncount = 1\n')
    reply = c.ask(f"scenario load {short}")
    check(reply.get("ok") is False and "short.toml:2: a loop must last at least" in reply.get("error", ""),
          f"a loop of a microsecond is refused with its line: {reply}")

    # The scenario's seed reaches the faults' random bytes.
    def garbage_with(seed):
        path = os.path.join(p.work, f"seed{seed}.toml")
        with open(path, "w") as f:
            f.write(f'seed = {seed}\n[[fault]]\ntarget = "485:5"\nfault = "garbage 16"\ncount = 1\n')
        c.ok(f"scenario load {path}")
        p.line485.send(poll485(5))
        got = p.line485.read(16)
        c.ok("scenario stop")
        return got
    first, other, again = garbage_with(7), garbage_with(8), garbage_with(7)
    check(len(first) == 16 and first == again and first != other,
          f"seed 7 gives its bytes again, seed 8 others: {first.hex()} {again.hex()} {other.hex()}")


def test_control_lines(p, c):
    reply = c.ask("wait 232 1 timeout=1")  # nobody polls 232 here
    check(reply.get("ok") is False and " on 232 within" in reply.get("error", ""), f"wait names the channel: {reply}")
    raw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    raw.connect(p.control)
    raw.settimeout(DEADLINE)
    raw.sendall(b"set 232 1 \xff\xfe\xc0\xaf ok\nfrob\xe6\xb8\n")
    got = b""
    while got.count(b"\n") < 2:
        got += raw.recv(65536)
    for line in got.splitlines():
        check(isinstance(json.loads(line.decode("utf-8")), dict), f"a reply is UTF-8 JSON: {line!r}")
    raw.sendall(b"x" * 70000)
    got = b""
    try:
        while True:
            chunk = raw.recv(65536)
            if not chunk:
                break
            got += chunk
        closed = True
    except socket.timeout:
        closed = False
    check(closed and b"65536" in got, f"an overlong line gets its refusal and the connection ends at once: {got!r}")
    raw.close()


def test_command_line(kind, exe):
    work = tempfile.mkdtemp()
    fifo = os.path.join(work, "s.fifo")
    os.mkfifo(fifo)
    with open(os.path.join(work, "conn.ini"), "w") as f:
        f.write(f"[Config]\nPORT_232=3\n[Ports]\nCOM3=pty:{work}/backend3\n")
    for args, said in (([ "--scenario", fifo], "not a regular file"), (["--control", ""], "--control needs a path")):
        try:
            r = subprocess.run([exe] + args, cwd=work, capture_output=True, text=True, timeout=DEADLINE * 3, env=ENV)
            check(r.returncode == 2 and said in r.stderr, f"{args} ends the start with a reason: {r.returncode} {r.stderr}")
        except subprocess.TimeoutExpired:
            check(False, f"{args} hangs at start")


def test_line_settings(kind, exe):
    """[Line] sets the line a backend opens: 19200 8E2 on a virtual port's
    termios (the kernel keeps a pseudo-terminal's speed and stop bits, and
    clears its parity), shown by get; a value no line takes stops the start
    with its key."""
    import termios
    work = tempfile.mkdtemp()
    ini = os.path.join(work, "conn.ini")

    def write(line):
        with open(ini, "w") as f:
            f.write(f"[Config]\nPORT_485=4\n[Line]\n{line}[Ports]\nCOM4=pty:{work}/backend4\n")
    write("Baud=19200\nParity=E\nStopBits=2\n")
    control = os.path.join(work, "control.sock")
    proc = subprocess.Popen([exe, "--control", control], cwd=work, env=ENV,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        from control_e2e import wait_for
        wait_for(lambda: os.path.exists(os.path.join(work, "backend4")) and os.path.exists(control), "the port")
        fd = os.open(os.path.join(work, "backend4"), os.O_RDWR | os.O_NOCTTY)
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
        os.close(fd)
        check(ispeed == termios.B19200 and ospeed == termios.B19200, f"the line is at 19200 ({ispeed}, {ospeed})")
        check(cflag & termios.CSTOPB and cflag & termios.CSIZE == termios.CS8, f"the line has 8 bits and 2 stop bits (cflag {cflag:o})")
        line = Control(control).ok("get")["line"]
        check(line == {"baud": 19200, "parity": "E", "stop_bits": 2, "pace": True, "turnaround": "0..0",
                      "second_client": "refuse"},
              f"get shows the line: {line}")
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=DEADLINE)
    if kind == "headless":
        write("Baud=9601\n")
        r = subprocess.run([exe], cwd=work, capture_output=True, text=True, timeout=DEADLINE * 3)
        check(r.returncode == 2 and "[Line] Baud=9601 is no line speed" in r.stderr,
              f"a bad speed stops the start with its key: {r.returncode} {r.stderr}")


def main():
    kind, exe = sys.argv[1], os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp()
    os.mkfifo(os.path.join(work, "events.jsonl"))  # nobody reads it
    p = Program(kind, exe, work)
    try:
        c = Control(p.control)
        test_event_fifo(p)
        test_scenario_files(p, c)
        test_control_lines(p, c)
    finally:
        status = p.stop()
    check(status == 0, f"SIGTERM ends it with status 0 while its event log is full, not {status}")
    test_command_line(kind, exe)
    test_line_settings(kind, exe)
    if failures:
        print(f"hostile ({kind}): {len(failures)} failed", file=sys.stderr)
        sys.exit(1)
    print(f"hostile ({kind}): all passed")


if __name__ == "__main__":
    main()
