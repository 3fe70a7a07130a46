#pragma once
#include "serial/line_settings.h"
// POSIX only: opening the device behind a COM number, for the serial port.
#include "serial/unique_fd.h"

#include <memory>
#include <string>

class BackendDrain;

// Why a device did not open; the serial port keeps it for the operator.
enum class OpenFailure { None, NoDevice, Missing, Permission, Busy, NotATerminal, PathTaken, NoLinkPath, NoLinkFolder, Other };

// An open line: a terminal device, or our side of a virtual port.
struct OpenedDevice {
    UniqueFd fd;
    bool exclusive = false; // we set TIOCEXCL on fd
    // A virtual port only: the backend's side, held so that its opens and
    // closes never hang up the pair, the link made for it, the lock beside
    // the link and what drops the bytes no backend read.
    UniqueFd backendSide;
    std::string link;
    UniqueFd linkLock;
    OpenFailure failure = OpenFailure::None;
    int error = 0; // errno of the failing step
    std::unique_ptr<BackendDrain> drain; // last: it goes before the descriptors

    OpenedDevice();
    OpenedDevice(OpenedDevice&&) noexcept;
    OpenedDevice& operator=(OpenedDevice&&) noexcept;
    ~OpenedDevice(); // releases what is still held

    bool ok() const { return fd.valid(); }
};

// Opens and sets up the device at `path` (a device path, or "pty:PATH" for a
// virtual port) exclusively: raw 9600 8N1, no flow control, DTR and RTS up.
// A terminal in use elsewhere (a session's terminal, the console, held
// exclusively) is refused as busy.
OpenedDevice OpenLineDevice(const std::string& path, const LineSettings& line = {});

// Releases what OpenLineDevice made, clearing the exclusive flag first (it
// would outlive the close while anyone else holds the terminal); the
// virtual port's link goes too, if it is still ours.
void ReleaseLineDevice(OpenedDevice& device);

// Whether OpenLineDevice would succeed now, asking only: open, lock, close;
// no line settings, no modem lines, no flag left behind.
bool LineDeviceAvailable(const std::string& path);

// The failure in words, for a sentence such as "cannot open COM3 (path): ...".
std::string DescribeOpenFailure(OpenFailure failure, int error);
