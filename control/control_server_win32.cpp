#include "control/control_server.h"

#include "control/client_threads.h"
#include "settings/unique_handle_win32.h"
#include "settings/utf16_win32.h"

#include <thread>

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

// Waits for an overlapped call on `h` or for the stop event. False when
// stopped (the call is cancelled) or the call failed.
bool Finish(HANDLE h, OVERLAPPED& ov, HANDLE stop, DWORD& done)
{
    const HANDLE events[2] = {ov.hEvent, stop};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIoEx(h, &ov);
        ::GetOverlappedResult(h, &ov, &done, TRUE);
        return false;
    }
    return ::GetOverlappedResult(h, &ov, &done, FALSE) != 0;
}

bool Started(BOOL result)
{
    return result || ::GetLastError() == ERROR_IO_PENDING;
}

bool SendAll(HANDLE pipe, const std::string& text, HANDLE stop)
{
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov {};
    ov.hEvent = event.get();
    DWORD written = 0;
    return event.valid() && Started(::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &ov))
        && Finish(pipe, ov, stop, written) && written == text.size();
}

HANDLE NewInstance(const std::wstring& name, bool first)
{
    return ::CreateNamedPipeW(name.c_str(),
                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                              PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, nullptr);
}

} // namespace

struct ControlServer::Platform {
    std::wstring name;
    UniqueHandle first; // the instance made by Listen, which holds the name
    UniqueHandle stop;  // set once the server goes
    Handler handler;
    std::thread acceptor;
    ClientThreads<UniqueHandle> clients;

    void Accept(const Handler& handler);
    void Serve(HANDLE pipe, const Handler& handler) const;
};

std::unique_ptr<ControlServer> ControlServer::Listen(const std::string& path, std::string& error)
{
    if (path.compare(0, 9, "\\\\.\\pipe\\") != 0 || path.size() == 9) {
        error = "the control channel must be a named pipe \\\\.\\pipe\\NAME, not " + path;
        return nullptr;
    }
    auto p = std::make_unique<Platform>();
    p->name = Widen(path);
    // A server of that name answers already (or is busy with a client).
    // FILE_FLAG_FIRST_PIPE_INSTANCE says so too, but not under Wine.
    if (::WaitNamedPipeW(p->name.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = "another running program answers on " + path;
        return nullptr;
    }
    p->first.reset(NewInstance(p->name, true));
    p->stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!p->first.valid() || !p->stop.valid()) {
        error = ::GetLastError() == ERROR_ACCESS_DENIED ? "another running program answers on " + path
                                                        : "cannot make the named pipe " + path;
        return nullptr;
    }
    return std::unique_ptr<ControlServer>(new ControlServer(std::move(p)));
}

ControlServer::ControlServer(std::unique_ptr<Platform> platform) : m_platform(std::move(platform)) {}

void ControlServer::Start(Handler handler)
{
    Platform* p = m_platform.get();
    // Held by the server, not by the accepting thread: client threads use it
    // until the server joins them.
    p->handler = std::move(handler);
    p->acceptor = std::thread([p] { p->Accept(p->handler); });
}

void ControlServer::Platform::Accept(const Handler& handler)
{
    UniqueHandle next = std::move(first);
    UniqueHandle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (next.valid() && connected.valid()) {
        OVERLAPPED ov {};
        ov.hEvent = connected.get();
        ::ResetEvent(connected.get());
        DWORD unused = 0;
        const BOOL now = ::ConnectNamedPipe(next.get(), &ov);
        const DWORD why = now ? ERROR_SUCCESS : ::GetLastError();
        const bool gotClient = why == ERROR_SUCCESS || why == ERROR_PIPE_CONNECTED
                            || (why == ERROR_IO_PENDING && Finish(next.get(), ov, stop.get(), unused));
        if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0)
            return;
        if (!gotClient) { // a client that came and went: a fresh instance
            next.reset(NewInstance(name, false));
            continue;
        }
        clients.Add(std::move(next), [this, &handler](const UniqueHandle& pipe) {
            Serve(pipe.get(), handler);
            ::DisconnectNamedPipe(pipe.get());
        });
        next.reset(NewInstance(name, false));
    }
}

void ControlServer::Platform::Serve(HANDLE pipe, const Handler& handler) const
{
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::string pending;
    bool open = event.valid();
    while (open) {
        char buffer[4096];
        OVERLAPPED ov {};
        ov.hEvent = event.get();
        ::ResetEvent(event.get());
        DWORD got = 0;
        if (!Started(::ReadFile(pipe, buffer, sizeof buffer, nullptr, &ov)) || !Finish(pipe, ov, stop.get(), got) || got == 0)
            return;
        const bool fits = TakeLines(pending, buffer, got, [&](const std::string& line) {
            open = open && SendAll(pipe, handler(line) + "\n", stop.get());
        });
        if (!fits) {
            SendAll(pipe, "{\"ok\":false,\"error\":\"a line longer than 65536 bytes ends the connection\"}\n", stop.get());
            return;
        }
    }
}

ControlServer::~ControlServer()
{
    Platform& p = *m_platform;
    ::SetEvent(p.stop.get());
    if (p.acceptor.joinable())
        p.acceptor.join();
    p.clients.EndAll([](const UniqueHandle&) {}); // the stop event ends their waits
}
