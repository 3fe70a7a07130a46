#!/usr/bin/env python3
"""End to end: both channels on TCP endpoints, polled by masters nobody here
wrote, as monitoring backends reach RS-485 devices through serial device
servers: pymodbus's RTU framer on a TCP client and pyserial's socket:// URL
against a listening endpoint, mbpoll through socat joining a pty to the TCP
port against both forms; the second-client policies; the disconnect fault;
a dialler's redial after its far end restarts; endpoints that are refused.
Every wait has a deadline, and no verdict depends on how fast the machine is.

Usage: tcp_e2e.py headless|window PROGRAM
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_e2e import (DEADLINE, POLL232, Control, check, crc_ok, failures, poll485,  # noqa: E402
                         wait_for)

REPLY232, REPLY485 = 37, 33
VALUES = "".join(f"val232_{i}={i:x}\n" for i in range(1, 17)) + "val485_Addr1=5\nval485_Value1=12345678\n"
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's pymodbus and pyserial are

PYMODBUS = """
import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer
port, slave, count, reads = (int(a) for a in sys.argv[1:5])
client = ModbusTcpClient("127.0.0.1", port=port, framer=ModbusRtuFramer, timeout=3, retries=0)
client.connect()
for _ in range(reads):
    try:
        r = client.read_holding_registers(0, count, slave=slave)
        print("error" if r.isError() else " ".join(str(v) for v in r.registers), flush=True)
    except Exception as e:  # a dropped connection: the next read dials again
        print("error", type(e).__name__, flush=True)
client.close()
"""

PYSERIAL = """
import sys
import serial
line = serial.serial_for_url("socket://127.0.0.1:" + sys.argv[1], timeout=3)
line.write(bytes.fromhex(sys.argv[2]))
print(line.read(int(sys.argv[3])).hex())
line.close()
"""


def registers(reply):
    body = reply[3:-2]
    return [body[i] << 8 | body[i + 1] for i in range(0, len(body), 2)]


def free_port():
    """A loopback port nobody listens on now (the system's pick)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    """A backend's raw TCP connection."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.ended = False

    def send(self, frame):
        self.sock.sendall(frame)

    def read(self, n, deadline=DEADLINE):
        got = b""
        end = time.monotonic() + deadline
        while len(got) < n and not self.ended:
            self.sock.settimeout(max(0.001, end - time.monotonic()))
            try:
                chunk = self.sock.recv(n - len(got))
            except socket.timeout:
                break
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.ended = True
            got += chunk
        return got

    def ends(self):
        """Whether the far end closes the connection within the deadline."""
        self.read(1 << 16)
        return self.ended

    def close(self):
        self.sock.close()


class Run:
    """One run of the program on the [Ports] given (`{work}` stands for its
    folder), with [Line] keys and options."""

    def __init__(self, kind, exe, ports, line_keys="", args=(), wait=True):
        self.kind = kind
        self.work = tempfile.mkdtemp()
        os.chmod(self.work, 0o755)
        self.control = os.path.join(self.work, "control.sock")
        self.events = os.path.join(self.work, "events.jsonl")
        with open(os.path.join(self.work, "conn.ini"), "w") as f:
            f.write("[Config]\nPORT_232=3\nPORT_485=4\n" + VALUES)
            if line_keys:
                f.write("[Line]\n" + line_keys)
            f.write("[Ports]\n" + "".join(f"COM{n}={v.format(work=self.work)}\n" for n, v in ports.items()))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.out_path = os.path.join(self.work, "out.txt")
        self.out = open(self.out_path, "w")
        self.proc = subprocess.Popen([exe, "--control", self.control, "--events", self.events, *args], cwd=self.work,
                                     stdout=self.out, stderr=subprocess.STDOUT, env=env)
        self.c = None
        if wait:
            wait_for(lambda: os.path.exists(self.control) or self.proc.poll() is not None, "the control socket")
            check(self.proc.poll() is None, f"the program runs: {self.output()}")
            self.c = Control(self.control)

    def lines(self):
        return self.c.ok("get")["lines"]

    def tcp(self, channel):
        line = self.lines()[channel]
        return line and line["tcp"]

    def port(self, channel):
        wait_for(lambda: self.tcp(channel), f"the {channel} line's endpoint")
        return int(self.tcp(channel)["endpoint"].rsplit(":", 1)[1])

    def wait_clients(self, channel, n):
        wait_for(lambda: (self.tcp(channel) or {}).get("clients") == n, f"{n} client(s) on {channel}")

    def polls(self, channel):
        return self.c.ok("stats")[channel]["polls"]

    def event_of(self, channel, poll):
        def find():
            with open(self.events) as f:
                return [e for e in map(json.loads, (l for l in f if l.endswith("\n")))
                        if e["channel"] == channel and e["poll"] == poll]
        wait_for(find, f"the event of {channel} poll {poll}")
        return find()[0]

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=DEADLINE * 2)
        self.out.close()
        check(status == 0, f"SIGTERM ends it with status 0, not {status}: {self.output()[-500:]}")


class Socat:
    """socat joining a pty at `link` to a TCP address: a backend's serial
    software on a pty, the line in a device server."""

    def __init__(self, link, tcp_address):
        self.link = link
        self.proc = subprocess.Popen(["socat", f"pty,link={link},raw,echo=0", tcp_address],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=DEADLINE)


def mbpoll(device, slave, count):
    """mbpoll's registers from one poll, or None when it failed."""
    done = subprocess.run(["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", str(slave), "-r", "1", "-c",
                           str(count), "-t", "4", "-1", "-o", "2", device], capture_output=True, text=True,
                          timeout=DEADLINE * 2)
    values = [int(line.split(":")[1].split()[0]) for line in done.stdout.splitlines() if line.startswith("[")]
    return values if done.returncode == 0 and len(values) == count else None


def reference(run, channel):
    """One raw poll of the channel: the reply every master must read."""
    port = run.port(channel)
    client = Client(port)
    run.wait_clients(channel, 1)
    request, size = (POLL232, REPLY232) if channel == "232" else (poll485(5), REPLY485)
    client.send(request)
    reply = client.read(size)
    client.close()
    run.wait_clients(channel, 0)
    check(len(reply) == size and crc_ok(reply), f"{channel}: a raw poll over TCP is answered: {reply.hex(' ')}")
    return reply


def test_listening_masters(kind, exe):
    """Both channels on listening endpoints, polled by pymodbus, pyserial and
    mbpoll through socat; the disconnect fault; get and the pane say where
    each endpoint listens."""
    run = Run(kind, exe, {3: "tcp-listen:127.0.0.1:0", 4: "tcp-listen:127.0.0.1:0"})
    try:
        for channel in ("232", "485"):
            run.port(channel)  # once open (the window scans its ports first)
            tcp = run.tcp(channel)
            check(tcp["endpoint"].startswith("tcp-listen 127.0.0.1:") and run.port(channel) > 0
                  and tcp["second_client"] == "refuse", f"get says where {channel} listens: {tcp}")
            check(run.lines()[channel]["paced"] is True, "a TCP endpoint is paced by the line's character time")
            if kind == "headless":
                wait_for(lambda: f"COM{3 if channel == '232' else 4}: {tcp['endpoint']}" in run.output(),
                         "the pane's line of the endpoint")
        ref = {"232": reference(run, "232"), "485": reference(run, "485")}
        check(registers(ref["232"]) == list(range(1, 17)), f"the 232 values: {registers(ref['232'])}")
        check(registers(ref["485"])[:2] == [0x1234, 0x5678], f"the 485 device's value: {registers(ref['485'])}")

        for channel, slave, count, request, size in (("232", 1, 16, POLL232, REPLY232),
                                                     ("485", 5, 14, poll485(5), REPLY485)):
            port = run.port(channel)
            expected = " ".join(str(v) for v in registers(ref[channel]))
            got = subprocess.run([SYSTEM_PYTHON, "-c", PYMODBUS, str(port), str(slave), str(count), "2"],
                                 capture_output=True, text=True, timeout=DEADLINE * 3)
            check(got.stdout.splitlines() == [expected] * 2, f"{channel}: pymodbus reads {got.stdout!r} {got.stderr[-300:]}")
            run.wait_clients(channel, 0)
            got = subprocess.run([SYSTEM_PYTHON, "-c", PYSERIAL, str(port), request.hex(), str(size)],
                                 capture_output=True, text=True, timeout=DEADLINE * 3)
            check(got.stdout.strip() == ref[channel].hex(), f"{channel}: pyserial socket:// reads {got.stdout!r} {got.stderr[-300:]}")
            run.wait_clients(channel, 0)
            link = os.path.join(run.work, f"mb{channel}")
            bridge = Socat(link, f"tcp:127.0.0.1:{port}")
            try:
                wait_for(lambda: os.path.exists(link), "socat's pty")
                run.wait_clients(channel, 1)
                check(mbpoll(link, slave, count) == registers(ref[channel]), f"{channel}: mbpoll through socat")
            finally:
                bridge.stop()
            run.wait_clients(channel, 0)

        # disconnect count=2: two connections dropped at their poll, unanswered;
        # the third is answered.
        armed = run.c.ok("fault 232 disconnect count=2")
        check(armed["fault"] == "disconnect count=2", f"armed as written: {armed}")
        for i in range(3):
            before = run.polls("232")
            client = Client(run.port("232"))
            client.send(POLL232)
            got = client.read(REPLY232)
            if i < 2:
                check(got == b"" and client.ended, f"disconnect, connection {i + 1}: dropped unanswered: {got.hex(' ')}")
                check(run.event_of("232", before + 1)["outcome"] == "fault:disconnect", "the event log names the fault")
            else:
                check(got == ref["232"], f"after two connections the fault is used up: {got.hex(' ')}")
            client.close()
            run.wait_clients("232", 0)
        check(run.c.ok("get")["faults"] == [], "the disconnect fault is used up")
        # A backend survives it: pymodbus's read fails, its next one dials again.
        run.c.ok("fault 485:5 disconnect count=1")
        got = subprocess.run([SYSTEM_PYTHON, "-c", PYMODBUS, str(run.port("485")), "5", "14", "2"],
                             capture_output=True, text=True, timeout=DEADLINE * 3)
        lines = got.stdout.splitlines()
        check(len(lines) == 2 and lines[0].startswith("error") and lines[1] == " ".join(str(v) for v in registers(ref["485"])),
              f"pymodbus: the dropped read fails, the next one reads: {got.stdout!r} {got.stderr[-300:]}")
        if kind == "headless":
            check("故障：断开连接" in run.output(), "the pane says the connection was dropped")
    finally:
        run.stop()


def test_second_client(kind, exe):
    """SecondClient=refuse|replace|share, shown in get; with share every
    client hears every reply. A serial line refuses the disconnect fault."""
    cases = [  # policy, whether the first and the second client keep their connection
        ("refuse", True, False),
        ("replace", False, True),
        ("share", True, True),
    ]
    for policy, first_kept, second_kept in cases:
        run = Run(kind, exe, {3: "tcp-listen:127.0.0.1:0", 4: "pty:{work}/backend4"}, line_keys=f"SecondClient={policy}\n")
        try:
            run.port("232")
            wait_for(lambda: run.lines()["485"], "the virtual port")
            check(run.tcp("232")["second_client"] == policy and run.c.ok("get")["line"]["second_client"] == policy,
                  f"get shows SecondClient={policy}")
            check(run.tcp("485") is None, "a virtual port is no TCP endpoint")
            first = Client(run.port("232"))
            run.wait_clients("232", 1)
            second = Client(run.port("232"))
            if not first_kept:
                check(first.ends(), f"{policy}: the first client's connection ends")
            if not second_kept:
                check(second.ends(), f"{policy}: the second client is turned away")
            run.wait_clients("232", int(first_kept) + int(second_kept))
            (second if second_kept else first).send(POLL232)
            for who, kept, client in (("first", first_kept, first), ("second", second_kept, second)):
                if kept:
                    got = client.read(REPLY232)
                    check(len(got) == REPLY232 and crc_ok(got), f"{policy}: the {who} client hears the reply: {got.hex(' ')}")
            first.close()
            second.close()
            if policy == "refuse":
                refused = run.c.ask("fault 485:5 disconnect")
                check(refused.get("ok") is False and "TCP" in refused.get("error", ""),
                      f"disconnect on a serial line is refused with a reason: {refused}")
                check(run.c.ok("get")["faults"] == [], "and nothing is armed")
        finally:
            run.stop()


def test_dial_out(kind, exe):
    """Both channels dialling out to device-server-like far ends (socat with
    a pty, mbpoll on it); a far end that restarts is dialled again, and the
    COM port is never lost; a dropped connection is redialled at once."""
    work = tempfile.mkdtemp()
    os.chmod(work, 0o755)
    ports = {"232": free_port(), "485": free_port()}
    links = {ch: os.path.join(work, f"far{ch}") for ch in ports}

    def far_end(channel):
        return Socat(links[channel], f"tcp-listen:{ports[channel]},bind=127.0.0.1,reuseaddr")

    far = {ch: far_end(ch) for ch in ports}
    # A far end not listening yet is dialled again (the window always retries).
    run = Run(kind, exe, {3: f"tcp-connect:127.0.0.1:{ports['232']}", 4: f"tcp-connect:127.0.0.1:{ports['485']}"},
              args=keep_going(kind))
    try:
        for channel, slave, count in (("232", 1, 16), ("485", 5, 14)):
            run.wait_clients(channel, 1)
            check(run.tcp(channel)["endpoint"] == f"tcp-connect 127.0.0.1:{ports[channel]}", f"get: {run.tcp(channel)}")
            wait_for(lambda: os.path.exists(links[channel]), "the far end's pty")
            got = mbpoll(links[channel], slave, count)
            check(got is not None and (got == list(range(1, 17)) if channel == "232" else got[:2] == [0x1234, 0x5678]),
                  f"{channel}: mbpoll through the dialled connection: {got}")

        # The far end restarts: gone for a while, then back on its port.
        far["232"].stop()
        run.wait_clients("232", 0)
        time.sleep(1.5)  # the outage: long enough for a refused dial
        far["232"] = far_end("232")
        run.wait_clients("232", 1)
        wait_for(lambda: os.path.exists(links["232"]), "the restarted far end's pty")
        check(mbpoll(links["232"], 1, 16) == list(range(1, 17)), "mbpoll after the far end restarted")
        if kind == "headless":
            out = run.output()
            check("dialling again" in out and "串口3已断开" not in out and out.count("打开串口3成功") == 1,
                  f"the COM port stays open across the redial: {out[-800:]}")

        # A dropped connection: the far end sees it end, and the dialler comes back.
        far.pop("485").stop()
        run.wait_clients("485", 0)
        with socket.create_server(("127.0.0.1", ports["485"])) as listener:
            listener.settimeout(DEADLINE * 2)
            conn, _ = listener.accept()
            run.wait_clients("485", 1)
            run.c.ok("fault 485:5 disconnect count=1")
            conn.sendall(poll485(5))
            check(receive(conn, REPLY485) == b"", "disconnect on a dialled line: the far end sees the connection end")
            conn.close()
            conn, _ = listener.accept()
            conn.sendall(poll485(5))
            got = receive(conn, REPLY485)
            check(len(got) == REPLY485 and got[0] == 5, f"redialled and answered: {got.hex(' ')}")
            conn.close()
    finally:
        for f in far.values():
            f.stop()
        run.stop()


def receive(conn, n):
    """Up to n bytes from a socket, fewer at its end or the deadline."""
    got = b""
    conn.settimeout(DEADLINE)
    try:
        while len(got) < n:
            chunk = conn.recv(n - len(got))
            if not chunk:
                break
            got += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return got


def keep_going(kind):
    return ["--keep-going"] if kind == "headless" else []


def test_bad_endpoints(kind, exe):
    """One sentence each, and the program ends with status 2 (headless) or
    retries (--keep-going) until the endpoint can be had."""
    taken = socket.create_server(("127.0.0.1", 0))
    closed = free_port()
    cases = [
        (f"tcp-listen:127.0.0.1:{taken.getsockname()[1]}", "the port is already taken"),
        ("tcp-listen:no-such-host.invalid:5020", "the host is not known"),
        ("tcp-listen:127.0.0.1:70000", "names no TCP port from 1 to 65535"),
        (f"tcp-connect:127.0.0.1:{closed}", "the connection was refused"),
    ]
    try:
        if kind == "headless":
            for device, reason in cases:
                run = Run(kind, exe, {3: device, 4: "pty:{work}/backend4"}, wait=False)
                status = run.proc.wait(timeout=DEADLINE * 2)
                run.out.close()
                said = [line for line in run.output().splitlines() if line.startswith("palisor-headless:")]
                check(status == 2 and len(said) == 1 and reason in said[0], f"{device}: status {status}, said {said}")
        # Retried about once a second until it can be had.
        run = Run(kind, exe, {3: f"tcp-connect:127.0.0.1:{closed}", 4: "pty:{work}/backend4"}, args=keep_going(kind))
        try:
            check(run.lines()["232"] is None, "the refused endpoint is not open")
            with socket.create_server(("127.0.0.1", closed)) as listener:
                listener.settimeout(DEADLINE * 2)
                conn, _ = listener.accept()
                conn.sendall(POLL232)
                got = receive(conn, REPLY232)
                check(len(got) == REPLY232 and crc_ok(got), f"dialled once the far end listens: {got.hex(' ')}")
                if kind == "headless":
                    out = run.output()
                    check(out.count("the connection was refused") == 1, f"the refusal is said once: {out[-600:]}")
                conn.close()
        finally:
            run.stop()
    finally:
        taken.close()


def main():
    kind, exe = sys.argv[1], os.path.abspath(sys.argv[2])
    for test in (test_listening_masters, test_second_client, test_dial_out, test_bad_endpoints):
        try:
            test(kind, exe)
        except Exception as e:  # one test's time-out must not hide the others' verdicts
            check(False, f"{test.__name__}: {type(e).__name__}: {e}")
    if failures:
        print(f"tcp endpoints ({kind}): {len(failures)} failed", file=sys.stderr)
        sys.exit(1)
    print(f"tcp endpoints ({kind}): all passed")


if __name__ == "__main__":
    main()
