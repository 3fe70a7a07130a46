#pragma once
#include <array>
#include <string>

// COM numbers stay the port's identity for the user and in conn.ini; each
// number resolves to a device path: the "Ports" section of conn.ini
// (COMn=/dev/...; empty means no device) wins, otherwise the default table
// COM1-32 = ttyS0-31, COM33-64 = ttyUSB0-31, COM65-96 = ttyACM0-31.
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 255;

// Default device of COM n; empty when the number has none.
std::string DefaultComPortPath(int n);

// Device of COM n under the current conn.ini; empty when none.
std::string ComPortPath(int n);

// All 255 paths at once (index n-1), reading conn.ini only once.
using ComPortMap = std::array<std::string, kLastComPort>;
ComPortMap LoadComPortMap();
