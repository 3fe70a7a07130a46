#pragma once
#include "serial/port_map.h"

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// One entry of the port lists: a COM number and the device it stands for.
struct ScannedPort {
    int number;
    std::string device;
    bool operator==(const ScannedPort& o) const { return number == o.number && device == o.device; }
};

// The COM numbers worth offering, in order: those the system lists now
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), those [Ports] points at another
// device, and the `stored` ones. Bluetooth modem ports are left out unless
// stored: opening one takes seconds and may call the paired device.
std::vector<ScannedPort> PortCandidates(const ComPortMap& map, const std::set<int>& stored);

// Probes the candidates on a worker thread, so a slow device never freezes
// the window; numbers in `held` (our own open ports) are listed unprobed.
// `done` runs on the worker with the ports that answered; it must only post.
class PortScanner {
public:
    using Done = std::function<void(std::vector<ScannedPort>)>;

    PortScanner() = default;
    ~PortScanner(); // stops between probes and waits for the one under way
    PortScanner(const PortScanner&) = delete;
    PortScanner& operator=(const PortScanner&) = delete;

    // After the previous scan's `done` has run.
    void Start(std::vector<ScannedPort> candidates, std::set<int> held, Done done);

private:
    std::thread m_worker;
    std::atomic<bool> m_cancel {false};
};
