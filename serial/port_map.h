#pragma once
#include "serial/line_settings.h"
#include <array>
#include <chrono>
#include <optional>
#include <string>

// COM numbers stay the port's identity for the user and in conn.ini; each
// number resolves to a device path: the "Ports" section of conn.ini
// (COMn=device path; empty means no device) wins, otherwise the platform's
// default (port_map_<os>.cpp).
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 255;

// "pty:PATH" in the "Ports" section is a virtual port: opening it makes a
// pseudo-terminal pair and puts a link to the backend's side at PATH.
bool IsVirtualPortPath(const std::string& device);
// PATH of a virtual port's "pty:PATH".
std::string VirtualPortLink(const std::string& device);
// "tcp-listen:HOST:PORT" and "tcp-connect:HOST:PORT" make the number a TCP
// endpoint: the line's raw bytes over one TCP connection, Palisor listening
// for a backend or dialling out to it. HOST may be left out (loopback), and
// an IPv6 address is written in brackets ("tcp-listen:[::1]:502").
bool IsTcpEndpointPath(const std::string& device);
struct TcpEndpointAddress {
    bool listen = true;
    std::string host; // as written; "127.0.0.1" when left out
    int port = 0;     // 1-65535; a listener's 0: a free one the system picks
    // "tcp-listen 127.0.0.1:5020"
    std::string Text() const;
};
// The endpoint `device` names; nothing and `error` (one sentence) when it
// is no endpoint or names no host and port a socket takes.
std::optional<TcpEndpointAddress> ParseTcpEndpoint(const std::string& device, std::string& error);
// What to show for a device: its path, a virtual port's link, or a TCP
// endpoint's address.
std::string DeviceDisplayName(const std::string& device);

// Default device of COM n; empty when the number has none.
std::string DefaultComPortPath(int n);

// Device of COM n under the current conn.ini; empty when none.
std::string ComPortPath(int n);

// All 255 paths at once (index n-1), reading conn.ini only once.
using ComPortMap = std::array<std::string, kLastComPort>;
ComPortMap LoadComPortMap();

// How long a request of known length that stopped short waits for the rest
// ("Line" section, BurstGapMs; 50 ms when unset, at most 1000): USB adapters
// deliver in bursts of their latency timer.
std::chrono::milliseconds ConfiguredBurstGapMs();
// The burst gap a line at `line` waits: the key's, but never less than four
// character times.
std::chrono::milliseconds ConfiguredBurstGap(const LineSettings& line);
