#pragma once
// POSIX only: whether a terminal is somebody else's line right now.

// True when the terminal open at `fd` is in use elsewhere: the kernel's
// console, or the controlling terminal of a session (a shell, a getty). A
// pseudo-terminal that another program merely keeps open for us (socat) is
// not in use.
bool TerminalInUseElsewhere(int fd);

// True for the backend's end of a pseudo-terminal pair.
bool IsPseudoTerminal(int fd);
