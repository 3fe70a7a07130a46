#pragma once
#include "serial/line_settings.h"
// POSIX only: the steps terminals and virtual ports share (device_posix.cpp).
#include "serial/device_posix.h"

#include <termios.h>

OpenedDevice FailedOpen(OpenFailure failure, int error);
// The failure an open(2) errno stands for.
OpenFailure FailureOfOpen(int error);
// Raw 9600 8N1, no flow control, DTR and RTS up where the line has them.
// `minBytes` is what a blocking read waits for.
bool ConfigureLine(int fd, const LineSettings& line, cc_t minBytes = 0);
