#!/usr/bin/env python3
"""The programs under careless standard streams, polled through virtual ports.

  closed: both programs started with fds 0-2 closed (`<&- >&- 2>&-`): the
          streams are the null device, and the backend's side of a line
          carries the replies and nothing else.
  unread: palisor-headless with a standard output pipe nobody reads: polls
          are answered well past what the pipe and the log queue hold, the
          lines that did not fit are counted in one line once the pipe is
          read, and SIGTERM ends it with status 0 while the pipe is full.

Usage: e2e_streams.py PALISOR_HEADLESS [PALISOR]
(tests/as_user.sh runs it once more as user 65534 when the run is root's.)
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REQUEST_232 = bytes.fromhex("010300000010 4406".replace(" ", ""))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


# val232_1=1a2, the other fifteen channels 0.
REPLY_232 = bytes([1, 3, 32, 0x01, 0xA2]) + bytes(30)
REPLY_232 += crc16(REPLY_232)


def fail(what):
    print("FAIL: " + what, file=sys.stderr)
    sys.exit(1)


def wait_for(done, what, seconds=10):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            fail("timed out waiting for " + what)
        time.sleep(0.01)


def write_config(work):
    # Thousands of polls: at memory speed, not 38.5 ms each as on the wire.
    lines = ["[Config]", "PORT_232=3", "PORT_485=4", "val232_1=1a2", "[Line]", "Pace=off", "[Ports]",
             "COM3=pty:%s/backend3" % work, "COM4=pty:%s/backend4" % work]
    lines += ["COM%d=" % n for n in range(1, 256) if n not in (3, 4)]
    with open(os.path.join(work, "conn.ini"), "w") as f:
        f.write("\n".join(lines) + "\n")


def ports_up(work):
    return all(os.path.exists(os.path.join(work, "backend%d" % n)) for n in (3, 4))


def read_exactly(fd, n, seconds=5):
    data = b""
    end = time.monotonic() + seconds
    while len(data) < n:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        data += os.read(fd, n - len(data))
    return data


class Backend:
    """The backend's side of the 232 line: raw, as a Modbus master opens it."""

    def __init__(self, work):
        import termios
        import tty
        self.fd = os.open(os.path.join(work, "backend3"), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)

    def poll(self, count=1):
        os.write(self.fd, REQUEST_232 * count)
        got = read_exactly(self.fd, len(REPLY_232) * count)
        if got != REPLY_232 * count:
            fail("%d polls got %d bytes %s, expected %d bytes of replies" %
                 (count, len(got), got[:80].hex(" "), len(REPLY_232) * count))

    def close(self):
        os.close(self.fd)


def end_by_sigterm(proc, what):
    start = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        status = proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("%s: still running 10 s after SIGTERM" % what)
    if status != 0:
        fail("%s: SIGTERM ended it with status %d" % (what, status))
    print("ok: %s: SIGTERM ended it with status 0 in %.0f ms" % (what, (time.monotonic() - start) * 1000))


def closed_streams(program, work):
    write_config(work)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    def close_std():
        for fd in (0, 1, 2):
            os.close(fd)

    proc = subprocess.Popen([program], cwd=work, env=env, preexec_fn=close_std,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    name = os.path.basename(program)
    try:
        wait_for(lambda: ports_up(work), name + "'s virtual ports")
        for fd in (0, 1, 2):
            target = os.readlink("/proc/%d/fd/%d" % (proc.pid, fd))
            if target != "/dev/null":
                fail("%s: fd %d is %s, not /dev/null" % (name, fd, target))
        backend = Backend(work)
        # Every poll logs lines; had they gone to the line, they would sit
        # between these replies.
        for count in (1, 2, 3):
            backend.poll(count)
        backend.close()
        print("ok: %s with fds 0-2 closed: they are /dev/null, the line carries only replies" % name)
        end_by_sigterm(proc, name + " with fds 0-2 closed")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def log_lines(text):
    return [l for l in text.split("\n") if l.startswith("232 ") or l.startswith("485 ")]


def unread_pipe(program, work, polls):
    write_config(work)
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([program], cwd=work, stdin=subprocess.DEVNULL, stdout=write_end,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        wait_for(lambda: ports_up(work), "the virtual ports")
        backend = Backend(work)
        for i in range(polls):
            backend.poll()
        print("ok: %d polls answered right while nobody read standard output" % polls)

        # Read now: everything up to the line that counts the lines dropped.
        # The lines logged: the two open lines, then a receive and a send
        # line per poll.
        expected = 2 + 2 * polls
        text = ""
        gap = None
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if select.select([read_end], [], [], 0.2)[0]:
                text += os.read(read_end, 65536).decode("utf-8", "replace")
            gaps = [l for l in text.split("\n") if "log lines dropped" in l]
            if gaps:
                gap = gaps
                dropped = sum(int(g.split()[1]) for g in gaps)
                if len(log_lines(text)) + dropped == expected:
                    break
        if not gap:
            fail("no line says that log lines were dropped (%d bytes read)" % len(text))
        if len(gap) != 1:
            fail("the gap was said %d times: %s" % (len(gap), gap))
        dropped = int(gap[0].split()[1])
        shown = len(log_lines(text))
        if shown + dropped != expected:
            fail("%d lines shown + %d dropped, expected %d" % (shown, dropped, expected))
        print("ok: %d log bytes read afterwards; %d lines shown, %d dropped and said once: %s" %
              (len(text.encode()), shown, dropped, gap[0]))

        # Unread again, then SIGTERM with the pipe full and the queue too.
        for i in range(polls):
            backend.poll()
        end_by_sigterm(proc, "palisor-headless with a full unread pipe")
        backend.close()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(read_end)


def fresh_folder():
    work = tempfile.mkdtemp()
    os.chmod(work, 0o777)
    return work


def main():
    args = sys.argv[1:]
    programs = [os.path.abspath(p) for p in args[:2]]
    folders = []
    try:
        for program in programs:
            folders.append(fresh_folder())
            closed_streams(program, folders[-1])
        # A 232 poll logs about 200 bytes: 2500 polls are about 500 kB of
        # log, well past a 64 kB pipe and the 256 kB queue.
        folders.append(fresh_folder())
        unread_pipe(programs[0], folders[-1], 2500)
    finally:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    print("standard streams: all passed")


if __name__ == "__main__":
    main()
