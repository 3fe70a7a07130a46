#pragma once
#include <functional>
#include <memory>
#include <string>

// The local endpoint test scripts talk to: a Unix-domain socket of mode 0600
// (control_server_posix.cpp) or a named pipe \\.\pipe\NAME
// (control_server_win32.cpp); what is the same on both in
// control_server.cpp. Several clients at once (POSIX: each on its
// own thread; Windows: at most 64, all on one thread, commands on a small
// pool); one command per line (LF or CR LF), one reply line per command, in
// order. The endpoint goes when this goes.
class ControlServer {
public:
    // Answers one command line (without its line end) with one JSON line
    // (without its line end). Called on a thread of the server's; may block
    // (wait) without holding up other clients.
    using Handler = std::function<std::string(const std::string& line)>;

    // Takes the endpoint at `path`; nothing and `error` (one sentence) when
    // it cannot: something other than a stale socket of a dead run is there.
    static std::unique_ptr<ControlServer> Listen(const std::string& path, std::string& error);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Starts taking clients.
    void Start(Handler handler);

private:
    struct Platform;
    explicit ControlServer(std::unique_ptr<Platform> platform);
    // The system's half of Start: the threads that take clients and answer
    // them with `handler`.
    static void Begin(Platform& platform, const Handler& handler);

    // Held by the server, not by its threads: they use it until the
    // server's end joins them (which m_platform's goes before).
    Handler m_handler;
    std::unique_ptr<Platform> m_platform;
};

// Lines longer than this end the client's connection with an error reply.
constexpr std::size_t kMaxControlLine = 64 * 1024;

// Splits what a client sent into lines; keeps a partial line for later.
// False when a line grows past kMaxControlLine.
bool TakeLines(std::string& pending, const char* data, std::size_t count,
               const std::function<void(const std::string&)>& onLine);
