#pragma once
// POSIX only: whether a terminal is somebody else's line right now.

// True when the terminal open at `fd` is in use elsewhere: the kernel's
// console, the controlling terminal of a session (a shell, a getty), or
// held exclusively (TIOCEXCL) by another program. A pseudo-terminal that
// another program merely keeps open for us (socat) is not in use.
bool TerminalInUseElsewhere(int fd);
