#pragma once
// The OS-free half of a TCP endpoint (tcp_endpoint_<os>.cpp): its connected
// clients, each a descriptor or a SOCKET with its peer's address; who is let
// in under the SecondClient policy; the pane's lines about them.
#include "serial/line_settings.h"
#include "serial/port_map.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

template <class Handle>
class TcpClients {
public:
    using Native = decltype(std::declval<const Handle&>().get());
    struct Client {
        Handle handle;
        std::string peer;
    };

    // The reader: a listener's new client, let in or turned away by
    // `policy`; the lines for the pane, to be told outside the lock (a
    // writer waiting for it never waits for a pane).
    std::vector<std::string> Admit(Handle handle, const std::string& who, SecondClient policy,
                                   const TcpEndpointAddress& address)
    {
        std::vector<std::string> lines;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_clients.empty() && policy == SecondClient::Refuse) {
            lines.push_back(address.Text() + ": a second client, " + who + ", turned away (SecondClient=refuse)");
            return lines; // `handle` closes here
        }
        if (policy == SecondClient::Replace) {
            for (const Client& old : m_clients)
                lines.push_back(address.Text() + ": " + old.peer + " replaced by " + who + " (SecondClient=replace)");
            m_clients.clear();
        }
        lines.push_back(address.Text() + ": " + who + " connected");
        m_clients.push_back({std::move(handle), who});
        return lines;
    }
    // The reader: a dial's connection.
    void Add(Handle handle, std::string peer)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.push_back({std::move(handle), std::move(peer)});
    }
    // The reader: the client gone, and its peer; none when it was not there.
    std::optional<std::string> Remove(Native native)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = std::find_if(m_clients.begin(), m_clients.end(),
                                        [native](const Client& c) { return c.handle.get() == native; });
        if (found == m_clients.end())
            return std::nullopt;
        std::string peer = std::move(found->peer);
        m_clients.erase(found);
        return peer;
    }
    // Any thread: `f(native)` for each client, under the list's lock.
    template <class F>
    void ForEach(F f) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const Client& c : m_clients)
            f(c.handle.get());
    }
    int Count() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_clients.size());
    }
    // The reader's own look, without the lock: only its thread changes the list.
    const std::vector<Client>& OnReader() const { return m_clients; }

private:
    mutable std::mutex m_mutex;
    std::vector<Client> m_clients; // under m_mutex
};

// The pane's line when a client went away: a listener listens on, a
// dialler dials again.
std::string ClientGoneLine(const TcpEndpointAddress& address, const std::string& peer);
// The pane's line when a dial failed for `why`.
std::string DialFailedLine(const TcpEndpointAddress& address, const std::string& why);
// The endpoint's text with the host and port the system bound, from its
// peer text ("127.0.0.1:5020", "[::1]:502").
std::string BoundAddressText(TcpEndpointAddress address, const std::string& bound);
// Why `device` did not open, `error` without the endpoint's name, which
// the caller gives already.
std::string WithoutEndpointName(const std::string& device, const std::string& error);
