// The control channel's named pipe under Windows (Wine): two clients at
// once, lines ending in CR LF or LF, replies in order; the name taken while
// a server holds it; the pipe gone with the server.
#include "control/control_core.h"
#include "control/control_server.h"
#include "settings/unique_handle_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A client's end: writes a line, reads one reply line.
class PipeClient {
public:
    // As pipe clients do: while every instance is taken, wait for one.
    explicit PipeClient(const std::wstring& name)
    {
        const DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < 10000) {
            m_pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (m_pipe.valid() || ::GetLastError() != ERROR_PIPE_BUSY)
                return;
            ::WaitNamedPipeW(name.c_str(), 1000);
        }
    }
    bool connected() const { return m_pipe.valid(); }

    std::string Ask(const std::string& line)
    {
        DWORD written = 0;
        if (!::WriteFile(m_pipe.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
            return "write failed";
        return ReadLine();
    }

    std::string ReadLine()
    {
        while (m_pending.find('\n') == std::string::npos) {
            char buffer[512];
            DWORD got = 0;
            if (!::ReadFile(m_pipe.get(), buffer, sizeof buffer, &got, nullptr) || got == 0)
                return "read failed";
            m_pending.append(buffer, got);
        }
        const std::size_t end = m_pending.find('\n');
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return line;
    }

private:
    UniqueHandle m_pipe;
    std::string m_pending;
};

TEST(ControlPipe, ClientsLinesAndTheName)
{
    const std::string name = "\\\\.\\pipe\\palisor-test-" + std::to_string(::GetCurrentProcessId());
    const std::wstring wide(name.begin(), name.end());
    std::string error;
    auto server = ControlServer::Listen(name, error);
    ASSERT_TRUE(server) << error;
    EXPECT_FALSE(ControlServer::Listen(name, error));
    EXPECT_EQ("another running program answers on " + name, error);
    EXPECT_FALSE(ControlServer::Listen("C:\\control", error));
    server->Start([](const std::string& line) { return "{\"echo\":\"" + line + "\"}"; });

    PipeClient first(wide), second(wide);
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(second.connected());
    EXPECT_EQ("{\"echo\":\"get\"}", first.Ask("get\r\n"));
    EXPECT_EQ("{\"echo\":\"stats\"}", second.Ask("stats\n"));
    // Two lines in one write, one split over two writes: replies in order.
    EXPECT_EQ("{\"echo\":\"a\"}", first.Ask("a\nb\r\nc"));
    EXPECT_EQ("{\"echo\":\"b\"}", first.ReadLine());
    EXPECT_EQ("{\"echo\":\"c\"}", first.Ask("\n"));

    server.reset(); // ends the clients' connections; the name is free again
    EXPECT_EQ("read failed", first.ReadLine());
    auto again = ControlServer::Listen(name, error);
    EXPECT_TRUE(again) << error;
}

} // namespace
