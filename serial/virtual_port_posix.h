#pragma once
// POSIX only: virtual ports, a pseudo-terminal pair whose backend's end is
// linked at a path of the operator's choice.
#include "serial/device_posix.h"

#include <string>

// Makes the pair, links the backend's end at `link` and holds the lock
// beside it (`link` + ".lock") for as long as the port is open.
OpenedDevice OpenVirtualPort(const std::string& link, const LineSettings& line);
// Removes the link if it is still ours, then the lock.
void ReleaseVirtualPort(OpenedDevice& device);
// Whether `link` is free for a new port now: nothing there, or a link of a
// run that no longer holds its lock. Takes no lock and creates nothing.
bool VirtualPortAvailable(const std::string& link);
