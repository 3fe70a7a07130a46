// The control channel's named pipe under Windows (Wine): two clients at
// once, lines ending in CR LF or LF, replies in order; the name taken while
// a server holds it; the pipe gone with the server.
#include "control/control_core.h"
#include "control/control_server.h"
#include "tests/win32/pipe_client.h"

#include <gtest/gtest.h>

namespace {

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
