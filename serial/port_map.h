#pragma once
#include <array>
#include <string>

// COM numbers stay the port's identity for the user and in conn.ini; each
// number resolves to a device path: the "Ports" section of conn.ini
// (COMn=device path; empty means no device) wins, otherwise the platform's
// default (port_map_<os>.cpp).
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 255;

// Default device of COM n; empty when the number has none.
std::string DefaultComPortPath(int n);

// Device of COM n under the current conn.ini; empty when none.
std::string ComPortPath(int n);

// All 255 paths at once (index n-1), reading conn.ini only once.
using ComPortMap = std::array<std::string, kLastComPort>;
ComPortMap LoadComPortMap();
