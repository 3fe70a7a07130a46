// The control channel on Windows: a named pipe that only the user's own
// account and SYSTEM may open, at most kMaxClients instances, all served by
// one thread through an I/O completion port. A command runs on a worker of
// a small pool (the handler may block, as `wait` does), so a client that
// sends nothing holds no thread, and one whose command blocks holds up no
// other client. On the wire it is the POSIX server: one reply line per
// command line, in order.
#include "control/control_server.h"

#include "settings/unique_handle_win32.h"
#include "settings/utf16_win32.h"

#include <windows.h>
#include <sddl.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;
// A client beyond these finds every instance taken: its CreateFile fails
// with ERROR_PIPE_BUSY, and WaitNamedPipe waits until one is free.
constexpr DWORD kMaxClients = 64;
// How long the server's end waits for cancelled pipe requests to come back.
constexpr DWORD kCancelBoundMs = 2000;

// Completion keys: what a packet of the port is about.
constexpr ULONG_PTR kStopKey = 0;
constexpr ULONG_PTR kPipeKey = 1;  // a pipe request ended
constexpr ULONG_PTR kReplyKey = 2; // a worker has a client's reply ready

const char kOverlongReply[] = "{\"ok\":false,\"error\":\"a line longer than 65536 bytes ends the connection\"}\n";

struct LocalFreer {
    void operator()(void* p) const { ::LocalFree(p); }
};
using LocalDescriptor = std::unique_ptr<void, LocalFreer>;

// Full access for the account this process runs as and for SYSTEM; nobody
// else, and nothing inherited.
LocalDescriptor OwnAccountOnly()
{
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken))
        return nullptr;
    const UniqueHandle token(rawToken);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        return nullptr;
    wchar_t* rawSid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &rawSid))
        return nullptr;
    const std::unique_ptr<wchar_t, LocalFreer> sid(rawSid);
    const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;" + std::wstring(sid.get()) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return LocalDescriptor(descriptor);
}

HANDLE NewInstance(const std::wstring& name, void* descriptor, bool first)
{
    SECURITY_ATTRIBUTES security {sizeof security, descriptor, FALSE};
    return ::CreateNamedPipeW(name.c_str(),
                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                              kMaxClients, kPipeBuffer, kPipeBuffer, 0, &security);
}

// One pipe instance and the client on it. At most one request is on the
// pipe at a time (connect, read or write), and none while a worker runs
// the client's command: the lines are answered one after the other.
struct Client {
    enum class State { Listening, Reading, Running, Writing };

    explicit Client(HANDLE instance) : pipe(instance) {}

    UniqueHandle pipe;
    OVERLAPPED ov {};
    State state = State::Listening;
    bool ioPending = false;       // the system holds `ov`
    char buffer[4096];            // a read's bytes
    std::string partial;          // the start of a line still coming
    std::deque<std::string> lines; // whole lines not yet answered
    bool overlong = false;         // after `lines`: the refusal, then the end
    std::string out;               // the reply being written
    bool endAfterWrite = false;
};

// Workers that run commands: one is made only when every worker is busy,
// so there are never more than the commands that ran at one moment.
class CommandPool {
public:
    CommandPool(HANDLE port, const ControlServer::Handler& handler) : m_port(port), m_handler(handler) {}
    CommandPool(const CommandPool&) = delete;
    CommandPool& operator=(const CommandPool&) = delete;
    ~CommandPool()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) // a blocking command ends first
            t.join();
    }

    // The server's thread: runs the client's command; its reply comes back
    // through the port.
    void Run(Client* client, std::string line)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.emplace_back(client, std::move(line));
        if (m_jobs.size() > m_idle)
            m_threads.emplace_back([this] { Work(); });
        else
            m_wake.notify_one();
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty())
                return; // stopping
            auto [client, line] = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            client->out = m_handler(line) + "\n";
            ::PostQueuedCompletionStatus(m_port, 0, kReplyKey, &client->ov);
            lock.lock();
        }
    }

    const HANDLE m_port;
    const ControlServer::Handler& m_handler;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<Client*, std::string>> m_jobs;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace

struct ControlServer::Platform {
    std::wstring name;
    LocalDescriptor security;
    UniqueHandle first; // the instance made by Listen, which holds the name
    UniqueHandle port;  // the completion port of every instance
    std::thread server;
    std::list<std::unique_ptr<Client>> clients; // the server's thread only
    Client* listener = nullptr;                 // the instance waiting for a client
    std::unique_ptr<CommandPool> pool;

    void Serve();
    void Adopt(UniqueHandle instance);
    void AddListener();
    void Listen(Client* c);
    void Connected(Client* c);
    void Next(Client* c);
    void Read(Client* c);
    void Write(Client* c, std::string text, bool endAfter);
    void End(Client* c);
    void Ended(Client* c, DWORD error, DWORD bytes);
    void CancelAll();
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
    p->security = OwnAccountOnly();
    if (!p->security) {
        error = "cannot make the named pipe " + path + " private to this account";
        return nullptr;
    }
    p->first.reset(NewInstance(p->name, p->security.get(), true));
    if (!p->first.valid()) {
        error = ::GetLastError() == ERROR_ACCESS_DENIED ? "another running program answers on " + path
                                                        : "cannot make the named pipe " + path;
        return nullptr;
    }
    p->port.reset(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (!p->port.valid()) {
        error = "cannot make the named pipe " + path;
        return nullptr;
    }
    return std::unique_ptr<ControlServer>(new ControlServer(std::move(p)));
}

ControlServer::ControlServer(std::unique_ptr<Platform> platform) : m_platform(std::move(platform)) {}

void ControlServer::Begin(Platform& p, const Handler& handler)
{
    p.pool = std::make_unique<CommandPool>(p.port.get(), handler);
    p.server = std::thread([&p] { p.Serve(); });
}

void ControlServer::Platform::Serve()
{
    Adopt(std::move(first));
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = kStopKey;
        OVERLAPPED* ov = nullptr;
        const BOOL ok = ::GetQueuedCompletionStatus(port.get(), &bytes, &key, &ov, INFINITE);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        if (!ov) {
            if (ok && key == kStopKey)
                break;
            continue;
        }
        Client* c = CONTAINING_RECORD(ov, Client, ov);
        if (key == kReplyKey) {
            Write(c, std::move(c->out), false);
            continue;
        }
        c->ioPending = false;
        Ended(c, error, bytes);
    }
    CancelAll();
}

// A new instance joins the port and waits for a client.
void ControlServer::Platform::Adopt(UniqueHandle instance)
{
    if (!instance.valid() || !::CreateIoCompletionPort(instance.get(), port.get(), kPipeKey, 0))
        return;
    clients.push_back(std::make_unique<Client>(instance.release()));
    Listen(clients.back().get());
}

// One instance always waits for the next client while fewer than
// kMaxClients are connected.
void ControlServer::Platform::AddListener()
{
    if (!listener && clients.size() < kMaxClients)
        Adopt(UniqueHandle(NewInstance(name, security.get(), false)));
}

void ControlServer::Platform::Listen(Client* c)
{
    listener = c;
    c->state = Client::State::Listening;
    c->ov = {};
    if (::ConnectNamedPipe(c->pipe.get(), &c->ov) || ::GetLastError() == ERROR_IO_PENDING) {
        c->ioPending = true; // its packet comes
        return;
    }
    if (::GetLastError() == ERROR_PIPE_CONNECTED) { // came before the call: no packet
        Connected(c);
        return;
    }
    // A client that came and went, or a broken instance: it goes.
    listener = nullptr;
    clients.remove_if([c](const std::unique_ptr<Client>& each) { return each.get() == c; });
}

void ControlServer::Platform::Connected(Client* c)
{
    listener = nullptr;
    AddListener();
    Next(c);
}

// The next line's command, the refusal of an overlong line, or a read.
void ControlServer::Platform::Next(Client* c)
{
    if (!c->lines.empty()) {
        c->state = Client::State::Running;
        std::string line = std::move(c->lines.front());
        c->lines.pop_front();
        pool->Run(c, std::move(line));
    } else if (c->overlong) {
        Write(c, kOverlongReply, true);
    } else {
        Read(c);
    }
}

void ControlServer::Platform::Read(Client* c)
{
    c->state = Client::State::Reading;
    c->ov = {};
    if (::ReadFile(c->pipe.get(), c->buffer, sizeof c->buffer, nullptr, &c->ov) || ::GetLastError() == ERROR_IO_PENDING)
        c->ioPending = true;
    else
        End(c);
}

void ControlServer::Platform::Write(Client* c, std::string text, bool endAfter)
{
    c->state = Client::State::Writing;
    c->out = std::move(text);
    c->endAfterWrite = endAfter;
    c->ov = {};
    if (::WriteFile(c->pipe.get(), c->out.data(), static_cast<DWORD>(c->out.size()), nullptr, &c->ov)
        || ::GetLastError() == ERROR_IO_PENDING)
        c->ioPending = true;
    else
        End(c);
}

// The client is gone or done: the instance waits for the next one, or goes
// when another already waits.
void ControlServer::Platform::End(Client* c)
{
    ::DisconnectNamedPipe(c->pipe.get());
    c->partial.clear();
    c->lines.clear();
    c->overlong = false;
    c->out.clear();
    if (!listener) {
        Listen(c);
        return;
    }
    clients.remove_if([c](const std::unique_ptr<Client>& each) { return each.get() == c; });
}

void ControlServer::Platform::Ended(Client* c, DWORD error, DWORD bytes)
{
    switch (c->state) {
    case Client::State::Listening:
        if (error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED) {
            Connected(c);
        } else { // a client that came and went
            listener = nullptr;
            End(c);
        }
        return;
    case Client::State::Reading:
        if (error != ERROR_SUCCESS || bytes == 0) {
            End(c);
            return;
        }
        c->overlong = !TakeLines(c->partial, c->buffer, bytes,
                                 [c](const std::string& line) { c->lines.push_back(line); });
        Next(c);
        return;
    case Client::State::Writing:
        if (error != ERROR_SUCCESS || bytes != c->out.size() || c->endAfterWrite)
            End(c);
        else
            Next(c);
        return;
    case Client::State::Running:
        return; // no pipe request while a command runs
    }
}

// The server's end: every pipe request is cancelled and comes back before
// the records go; requests that do not come back within the bound keep
// their records for the life of the process.
void ControlServer::Platform::CancelAll()
{
    std::size_t pending = 0;
    for (const auto& c : clients)
        if (c->ioPending) {
            ::CancelIoEx(c->pipe.get(), &c->ov);
            ++pending;
        }
    const ULONGLONG end = ::GetTickCount64() + kCancelBoundMs;
    while (pending > 0) {
        const ULONGLONG now = ::GetTickCount64();
        DWORD bytes = 0;
        ULONG_PTR key = kStopKey;
        OVERLAPPED* ov = nullptr;
        if (now >= end || (!::GetQueuedCompletionStatus(port.get(), &bytes, &key, &ov, static_cast<DWORD>(end - now))
                           && !ov)) {
            static_cast<void>(new std::list<std::unique_ptr<Client>>(std::move(clients)));
            return;
        }
        if (key != kPipeKey || !ov)
            continue;
        Client* c = CONTAINING_RECORD(ov, Client, ov);
        if (c->ioPending) {
            c->ioPending = false;
            --pending;
        }
    }
}

ControlServer::~ControlServer()
{
    Platform& p = *m_platform;
    if (p.server.joinable()) {
        ::PostQueuedCompletionStatus(p.port.get(), 0, kStopKey, nullptr);
        p.server.join();
    }
    p.pool.reset(); // a command still running ends first; its reply is not sent
    p.clients.clear();
}
