#!/usr/bin/env python3
"""Serial lines for Windows tests under Wine, one pseudo-terminal each.

Wine maps COM n to a path (scripts/wine-env.sh: wine_env_port_link); this
server puts a pseudo-terminal's port side there on request and hands the
other side to the test over TCP, so a Windows test can play the backend:

  client: connect to 127.0.0.1:PORT, send "<n>\\n"
  server: new pty, symlink at the COM n path, reply "ready\\n"
  then:   bytes from the client go to the line, bytes from the line to the
          client; the client's end of sending hangs the line up: the pty
          closes, the symlink goes (the device is gone), the server closes
          the connection.

A new request for a COM number that is in use ends the old line first.
Usage: line_server.py --port-file FILE --link N=PATH... (prints nothing;
writes the listening port to FILE once it accepts connections)
"""
import argparse
import os
import pty
import selectors
import socket
import time
import tty


class Line:
    def __init__(self, com, path, conn):
        self.com, self.path, self.conn = com, path, conn
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.slave_name = os.ttyname(self.slave)
        if os.path.islink(path):
            os.unlink(path)
        os.symlink(self.slave_name, path)

    def close(self):
        # The link goes first: a port that opens after this finds nothing.
        if os.path.islink(self.path) and os.readlink(self.path) == self.slave_name:
            os.unlink(self.path)
        for fd in (self.master, self.slave):
            os.close(fd)
        self.conn.close()


class Server:
    def __init__(self, links):
        self.links = links  # COM number -> path
        self.lines = {}  # COM number -> Line
        self.sel = selectors.DefaultSelector()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.sel.register(self.listener, selectors.EVENT_READ, ("accept", None))

    def port(self):
        return self.listener.getsockname()[1]

    def run(self):
        while True:
            for key, _ in self.sel.select():
                kind, obj = key.data
                getattr(self, "on_" + kind)(obj, key.fileobj)

    def on_accept(self, _, listener):
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sel.register(conn, selectors.EVENT_READ, ("request", bytearray()))

    def on_request(self, pending, conn):
        data = conn.recv(64)
        pending += data
        if data and b"\n" not in pending:
            return
        self.sel.unregister(conn)
        head, _, rest = bytes(pending).partition(b"\n")
        try:
            com = int(head)
            path = self.links[com]
        except (ValueError, KeyError):
            conn.close()
            return
        if com in self.lines:
            self.end(self.lines[com])
        line = Line(com, path, conn)
        self.lines[com] = line
        self.sel.register(conn, selectors.EVENT_READ, ("client", line))
        self.sel.register(line.master, selectors.EVENT_READ, ("port", line))
        conn.sendall(b"ready\n")
        if rest:
            os.write(line.master, rest)

    def on_client(self, line, conn):
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.end(line)
            return
        view = memoryview(data)
        while view:  # the pty takes a few KB at a time
            try:
                view = view[os.write(line.master, view):]
            except BlockingIOError:
                time.sleep(0.001)

    def on_port(self, line, _):
        try:
            data = os.read(line.master, 65536)
        except (BlockingIOError, OSError):
            return
        try:
            line.conn.sendall(data)
        except OSError:
            self.end(line)

    def end(self, line):
        self.sel.unregister(line.conn)
        self.sel.unregister(line.master)
        del self.lines[line.com]
        line.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--link", action="append", default=[], help="N=PATH")
    args = parser.parse_args()
    links = {int(n): path for n, path in (item.split("=", 1) for item in args.link)}
    server = Server(links)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.port()))
    os.rename(tmp, args.port_file)
    server.run()


if __name__ == "__main__":
    main()
