#pragma once
// The line a test plays the backend on, whatever the system: a pseudo-
// terminal pair on POSIX, a line of tests/wine/line_server.py under Wine.
// Both have slavePath() (the device Palisor opens), Write, WritePaced,
// TryWrite, Read, Silent and CloseMaster (the line hangs up).
#ifdef _WIN32
#include "tests/support/com_line_win32.h"
using TestLine = ComLine;
#else
#include "tests/support/pty_pair.h"
using TestLine = PtyPair;
#endif
