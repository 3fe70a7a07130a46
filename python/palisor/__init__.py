"""Drive a running Palisor from a test suite.

    from palisor import Palisor
    with Palisor() as p:                  # palisor-headless on two fresh virtual ports
        p.set("232", 3, "9c4")            # channel 3 reads 2500 from the next poll
        p.fault("485:5", "silent count=2")
        backend.connect(p.port232, p.port485)
        p.wait("232", 5)

Everything a Palisor leaves (conn.ini, the ports' links, the control
endpoint, the event log) is in a folder of its own, removed when it ends,
so any number run side by side. Standard library only.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

__version__ = "1.0.0.1"
__all__ = ["Palisor", "PalisorError", "find_program", "with_crc", "__version__"]

PROGRAM_VARIABLE = "PALISOR_EXE"
START_SECONDS = 20.0  # a loaded CI machine may take this long to start it
_WINDOWS = sys.platform == "win32"


def with_crc(frame):
    """`frame` (bytes or a list of ints) with its CRC-16/MODBUS appended, as
    a request or reply goes on the line."""
    crc = 0xFFFF
    for b in frame:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes(frame) + bytes([crc & 0xFF, crc >> 8])


class PalisorError(Exception):
    """A command the control channel refused (its sentence is the message),
    or a Palisor that would not start or answer."""

    def __init__(self, sentence, reply=None):
        super().__init__(sentence)
        self.sentence = sentence
        self.reply = reply


def find_program(exe=None):
    """The program to run: `exe`, else $PALISOR_EXE, else palisor-headless on PATH."""
    exe = exe or os.environ.get(PROGRAM_VARIABLE) or shutil.which("palisor-headless")
    if not exe:
        raise PalisorError("no palisor-headless: give exe=, set %s or put it on PATH" % PROGRAM_VARIABLE)
    return os.path.abspath(exe) if os.path.sep in exe else exe


class _Channel:
    """One connection to the control endpoint: a line out, a JSON line back."""

    def __init__(self, path, timeout):
        if _WINDOWS:
            self._file = open(path, "r+b", buffering=0)  # a named pipe
            self._sock = None
        else:
            import socket
            self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._sock.settimeout(timeout)
            self._sock.connect(path)
            self._file = None
        self._pending = b""

    def ask(self, line):
        data = line.encode("utf-8") + b"\n"
        if self._sock:
            self._sock.sendall(data)
        else:
            self._file.write(data)
        while b"\n" not in self._pending:
            chunk = self._sock.recv(65536) if self._sock else self._file.read(1)
            if not chunk:
                raise PalisorError("the control channel closed")
            self._pending += chunk
        reply, self._pending = self._pending.split(b"\n", 1)
        return json.loads(reply.decode("utf-8"))

    def close(self):
        for handle in (self._sock, self._file):
            if handle:
                handle.close()


class Palisor:
    """A palisor-headless (or the window, given its program) of its own.

    exe:      the program (default: find_program()).
    config:   keys of conn.ini's [Config] (val232_1, val485_Addr1, ...).
    line:     keys of [Line] (Baud, Parity, Pace, Turnaround, ...).
    ports:    {"232": DEVICE, "485": DEVICE} for [Ports]; default: two
              virtual ports in the Palisor's folder (on Windows, give COM
              devices or TCP endpoints).
    scenario: a scenario file to start with.
    tap:      {"485": DEVICE} (or "232"): that line stands between the
              backend and a real device, recorded to .record_path
              (palisor-headless only).
    """

    def __init__(self, exe=None, config=None, line=None, ports=None, scenario=None, args=(), env=None,
                 start=True, tap=None):
        self.exe = find_program(exe)
        self.folder = tempfile.mkdtemp(prefix="palisor-")
        self._socket_folder = None
        if _WINDOWS:
            self.control_path = r"\\.\pipe\palisor-%d-%s" % (os.getpid(), os.path.basename(self.folder))
        else:
            self.control_path = os.path.join(self.folder, "control.sock")
            if len(self.control_path.encode()) > 100:  # a socket's path has room for 107 bytes
                self._socket_folder = tempfile.mkdtemp(prefix="palisor-", dir="/tmp")
                self.control_path = os.path.join(self._socket_folder, "control.sock")
        self.events_path = os.path.join(self.folder, "events.jsonl")
        self.record_path = os.path.join(self.folder, "record.jsonl")
        self._tap = dict(tap or {})
        self.output_path = os.path.join(self.folder, "output.txt")
        self._config = dict(config or {})
        self._line = dict(line or {})
        self._ports = dict(ports or {})
        self._scenario = scenario
        self._args = list(args)
        self._env = env
        self.process = None
        self._channel = None
        self._output = None
        if start:
            try:
                self.start()
            except BaseException:
                self.close()
                raise

    # -- where things are

    @property
    def port232(self):
        """The path (or device) a backend opens for the 232 line."""
        return self._ports.get("232") or os.path.join(self.folder, "com232")

    @property
    def port485(self):
        return self._ports.get("485") or os.path.join(self.folder, "com485")

    # -- life

    def _write_conn_ini(self):
        lines = ["[Config]", "PORT_232=3", "PORT_485=4"]
        lines += ["%s=%s" % item for item in self._config.items()]
        if self._line:
            lines += ["[Line]"] + ["%s=%s" % item for item in self._line.items()]
        ports = {"232": self._ports.get("232") or "pty:" + self.port232,
                 "485": self._ports.get("485") or "pty:" + self.port485}
        lines += ["[Ports]", "COM3=" + ports["232"], "COM4=" + ports["485"]]
        with open(os.path.join(self.folder, "conn.ini"), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(lines) + "\n")

    def start(self):
        self._write_conn_ini()
        argv = [self.exe, "--control", self.control_path, "--events", self.events_path]
        if self._scenario:
            argv += ["--scenario", os.path.abspath(self._scenario)]
        for line, device in sorted(self._tap.items()):
            argv += ["--tap", "%s=%s" % (line, device)]
        if self._tap:
            argv += ["--record", self.record_path]
        argv += self._args
        env = dict(os.environ if self._env is None else self._env)
        env.setdefault("QT_QPA_PLATFORM", "offscreen")  # the window, when it is the program
        self._output = open(self.output_path, "wb")
        flags = getattr(subprocess, "CREATE_NEW_PROCESS_GROUP", 0) if _WINDOWS else 0
        self.process = subprocess.Popen(argv, cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._output, stderr=subprocess.STDOUT, creationflags=flags)
        self._wait_until_answering()

    def _ready(self):
        if not _WINDOWS and not os.path.exists(self.control_path):
            return False
        if not self._ports.get("232") and not os.path.exists(self.port232):
            return False
        if not self._ports.get("485") and not os.path.exists(self.port485):
            return False
        try:
            self._channel = _Channel(self.control_path, START_SECONDS)
        except OSError:
            return False
        return True

    def _wait_until_answering(self):
        end = time.monotonic() + START_SECONDS
        while not self._ready():
            if self.process.poll() is not None:
                raise PalisorError("%s ended at start (status %d): %s" %
                                   (os.path.basename(self.exe), self.process.returncode, self.output()[-2000:]))
            if time.monotonic() > end:
                raise PalisorError("%s did not answer within %.0f s" % (os.path.basename(self.exe), START_SECONDS))
            time.sleep(0.01)
        self.get()  # answers: its ports are open and its control channel takes commands

    def close(self):
        """Ends the program (SIGTERM, then kill) and removes its folder."""
        if self._channel:
            self._channel.close()
            self._channel = None
        status = None
        if self.process and self.process.poll() is None:
            # Windows: Ctrl+Break to its own process group, which it ends on.
            self.process.send_signal(getattr(signal, "CTRL_BREAK_EVENT") if _WINDOWS else signal.SIGTERM)
            try:
                status = self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        elif self.process:
            status = self.process.returncode
        if self._output:
            self._output.close()
            self._output = None
        shutil.rmtree(self.folder, ignore_errors=True)
        if self._socket_folder:
            shutil.rmtree(self._socket_folder, ignore_errors=True)
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def output(self):
        """What the program wrote to standard output and error so far."""
        try:
            with open(self.output_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    # -- the control channel

    def command(self, line):
        """Sends one command line; its JSON reply, or PalisorError with the
        channel's sentence when it is refused."""
        if not self._channel:
            raise PalisorError("this Palisor is not running")
        reply = self._channel.ask(line)
        if reply.get("ok") is not True:
            raise PalisorError(reply.get("error", "refused"), reply)
        return reply

    def get(self):
        return self.command("get")

    def set(self, *words):
        """set 232 CH TEXT | set 485 SLOT addr|value TEXT | set TARGET turnaround RANGE"""
        return self.command("set " + " ".join(str(w) for w in words))

    def fault(self, target, fault):
        """Arms a fault ("silent count=3") on "232" or "485:ADDR"; its id."""
        return self.command("fault %s %s" % (target, fault))["id"]

    def clear(self, what=None):
        """Clears every fault, one by id, or a target's ("232", "485:5")."""
        return self.command("clear" if what is None else "clear %s" % what)

    def wait(self, line, polls, timeout=10):
        """Waits until `line` ("232" or "485") has had `polls` more polls."""
        return self.command("wait %s %d timeout=%g" % (line, polls, timeout))

    def stats(self):
        return self.command("stats")

    def scenario_load(self, path):
        return self.command("scenario load " + os.path.abspath(path))

    def scenario_stop(self):
        return self.command("scenario stop")

    def scenario_status(self):
        return self.command("scenario status")

    # -- the event log

    def events(self, line=None, address=None, fault=None, follow=False, timeout=10.0):
        """The event log's polls, oldest first, as dicts. Filters: `line`
        ("232"/"485"), `address` (485), `fault` (a kind: "silent", or True for
        any fault). follow=True waits for more until `timeout` passes without one."""
        seen = 0
        end = time.monotonic() + timeout
        while True:
            found = False
            for event in self._read_events()[seen:]:
                seen += 1
                found = True
                if _matches(event, line, address, fault):
                    yield event
            if not follow:
                return
            if found:
                end = time.monotonic() + timeout
            elif time.monotonic() > end:
                return
            else:
                time.sleep(0.01)

    def last_events(self, n=20):
        """The event log's last `n` lines as text (for a failing test's report)."""
        try:
            with open(self.events_path, encoding="utf-8", errors="replace") as f:
                return f.readlines()[-n:]
        except OSError:
            return []

    def _read_events(self, path=None):
        try:
            with open(path or self.events_path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError:
            return []
        return [json.loads(l) for l in lines if l.endswith("\n") and l.startswith("{")]

    # -- a tap's recording

    def recording(self, lines=0, timeout=10.0):
        """The tap's recording, oldest first, as dicts (the event log's
        fields); waits until it holds at least `lines` or `timeout` passes.
        An exchange is written once the next request comes, its time-out
        passes or the program ends."""
        end = time.monotonic() + timeout
        while True:
            got = self._read_events(self.record_path)
            if len(got) >= lines or time.monotonic() > end:
                return got
            time.sleep(0.01)


def _matches(event, line, address, fault):
    if line is not None and event.get("channel") != str(line):
        return False
    if address is not None and event.get("address") != address:
        return False
    outcome = event.get("outcome") or ""
    if fault is True and not outcome.startswith("fault:"):
        return False
    if isinstance(fault, str) and outcome != "fault:" + fault:
        return False
    return True
