#!/usr/bin/env python3
"""Plays the backend on a pty: polls with the 232 request (01 03 00 00 00 10
44 06) one at a time, waits for each 37-byte reply, and prints turnaround
figures (last request byte written to last reply byte read). With --first,
polls until the first reply comes and prints how long after --since that
was. Exits non-zero when a reply does not come.

Usage: poll_times.py DEVICE --polls N | --first --since EPOCH_SECONDS
"""
import argparse
import os
import select
import termios
import time
import tty

REQUEST = bytes.fromhex("0103000000104406")
REPLY_BYTES = 37


def poll(fd, limit_s):
    termios.tcflush(fd, termios.TCIFLUSH)  # a late reply of an earlier poll must not count
    start = time.perf_counter()
    os.write(fd, REQUEST)
    got = b""
    while len(got) < REPLY_BYTES:
        left = start + limit_s - time.perf_counter()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        got += os.read(fd, REPLY_BYTES - len(got))
    return (time.perf_counter() - start) * 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("--polls", type=int, default=0)
    parser.add_argument("--first", action="store_true")
    parser.add_argument("--since", type=float, default=0.0)
    args = parser.parse_args()
    fd = os.open(args.device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    if args.first:
        deadline = time.monotonic() + 30
        while poll(fd, 0.2) is None:
            if time.monotonic() > deadline:
                raise SystemExit("no reply within 30 s")
        print(f"start-up to first reply: {(time.time() - args.since) * 1000:.0f} ms")
        return
    times = sorted(t for t in (poll(fd, 5.0) for _ in range(args.polls)) if t is not None)
    if len(times) < args.polls:
        raise SystemExit(f"{args.polls - len(times)} of {args.polls} polls got no reply")

    def pct(p):
        return times[min(len(times) - 1, int(p * len(times)))]

    print(f"turnaround, {len(times)} polls: p50 {pct(0.5):.0f} us, p90 {pct(0.9):.0f} us, "
          f"p99 {pct(0.99):.0f} us, max {times[-1]:.0f} us")


if __name__ == "__main__":
    main()
