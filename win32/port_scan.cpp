/*
 * Finds the COM ports worth offering, then tries them on a worker thread. PortCandidates picks
 * them from the port map and the registry's list of ports; Start probes them in turn and passes
 * those that answered to `done`. That callback runs on the worker, so window work has to be posted
 * from it.
 */
#include "win32/port_scan.h"

#include "serial/serial_port.h"
#include "settings/utf16_win32.h"

#include <windows.h>

#include <map>

namespace {

struct SystemPort {
    std::string device;
    bool bluetooth = false;
};

// Value names are the drivers' device objects (\Device\Serial0,
// \Device\BthModem3, ...), the data the COM names.
std::map<int, SystemPort> SystemPorts()
{
    std::map<int, SystemPort> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[64];
        DWORD nameLength = 256, dataBytes = sizeof data - sizeof(wchar_t), type = 0;
        const LONG r = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                       &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // Registry strings may lack their terminator; the size passed in keeps one wchar_t of the
        // 64 free for it.
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        if (::_wcsnicmp(data, L"COM", 3) != 0)
            continue;
        const int n = static_cast<int>(std::wcstol(data + 3, nullptr, 10));
        if (n < kFirstComPort || n > kLastComPort)
            continue;
        ports[n].bluetooth = ::_wcsnicmp(name, L"\\Device\\BthModem", 16) == 0;
    }
    ::RegCloseKey(key);
    return ports;
}

} // namespace

std::vector<ScannedPort> PortCandidates(const ComPortMap& map, const std::set<int>& stored)
{
    const std::map<int, SystemPort> system = SystemPorts();
    std::vector<ScannedPort> candidates;
    for (int n = kFirstComPort; n <= kLastComPort; ++n) {
        const std::string& device = map[n - 1];
        if (device.empty())
            continue;
        const auto listed = system.find(n);
        const bool mapped = device != DefaultComPortPath(n);
        const bool wanted = stored.count(n) != 0;
        // An unmapped Bluetooth port counts only when stored: COM7 on BthModem with its default
        // path is left out until a setting names it.
        if (wanted || mapped || (listed != system.end() && !listed->second.bluetooth))
            candidates.push_back({n, device});
    }
    return candidates;
}

PortScanner::~PortScanner()
{
    // Read between ports, so the join waits out a probe in progress; a scan that sees it returns
    // without calling `done`.
    m_cancel = true;
    if (m_worker.joinable())
        m_worker.join();
}

void PortScanner::Start(std::vector<ScannedPort> candidates, std::set<int> held, Done done)
{
    // Assigning to a thread that is still joinable would terminate the program.
    if (m_worker.joinable())
        m_worker.join(); // finished: its `done` has run
    m_worker = std::thread([this, candidates = std::move(candidates), held = std::move(held),
                            done = std::move(done)] {
        std::vector<ScannedPort> answered;
        for (const ScannedPort& port : candidates) {
            if (m_cancel)
                return;
            // Held ports are listed without a probe.
            if (held.count(port.number) || ProbeSerialDevice(port.device))
                answered.push_back(port);
        }
        done(std::move(answered));
    });
}
