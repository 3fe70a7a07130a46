#pragma once
// POSIX only: opening the device behind a COM number, for the serial port.
#include "serial/unique_fd.h"

#include <string>

// Why a device did not open; the serial port keeps it for the operator.
enum class OpenFailure { None, NoDevice, Missing, Permission, Busy, NotATerminal, PathTaken, NoLinkPath, NoLinkFolder, Other };

// An open line: a terminal device, or our side of a virtual port.
struct OpenedDevice {
    UniqueFd fd;
    // A virtual port only: the backend's side, held so that its opens and
    // closes never hang up the pair, and the link made for it.
    UniqueFd backendSide;
    std::string link;
    OpenFailure failure = OpenFailure::None;
    int error = 0; // errno of the failing step

    bool ok() const { return fd.valid(); }
};

// Opens and sets up the device at `path` (a device path, or "pty:PATH" for a
// virtual port) exclusively: raw 9600 8N1, no flow control, DTR and RTS up.
OpenedDevice OpenLineDevice(const std::string& path);

// Releases what OpenLineDevice made: the virtual port's link goes too, if
// it is still ours.
void ReleaseLineDevice(OpenedDevice& device);

// Whether OpenLineDevice would succeed now, without keeping anything.
bool LineDeviceAvailable(const std::string& path);

// The failure in words, for a sentence such as "cannot open COM3 (path): ...".
std::string DescribeOpenFailure(OpenFailure failure, int error);
