#pragma once
#include "responders/poll_counter.h"

#include <string>
#include <vector>

// Which line a --tap value taps, and the device it forwards to.
struct TapTarget {
    Channel channel = Channel::k485;
    std::string device; // a [Ports] value: a device path, pty:PATH, a TCP endpoint
};

// The --tap values ([232=|485=]DEVICE) against the ports conn.ini stores
// (PORT_232, PORT_485): a plain DEVICE taps the one line that stores a
// port; COMn is the device [Ports] gives COM n. Nothing and `error` (one
// sentence) when a value names no line or device, a line twice, or a line
// without a port of its own.
std::vector<TapTarget> ResolveTaps(const std::vector<std::string>& values, std::string& error);
