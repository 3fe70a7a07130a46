// The control channel's named pipe under Windows (Wine): two clients at
// once, lines ending in CR LF or LF, replies in order; the name taken while
// a server holds it; the pipe gone with the server; the pipe's security,
// its instance limit, idle clients that cost no thread, and a command that
// blocks without holding up another client.
#include "control/control_core.h"
#include "control/control_server.h"
#include "tests/win32/pipe_client.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string PipeName(const char* what)
{
    return "\\\\.\\pipe\\palisor-test-" + std::string(what) + "-" + std::to_string(::GetCurrentProcessId());
}

std::wstring Wide(const std::string& name)
{
    return std::wstring(name.begin(), name.end());
}

int ThreadsOfThisProcess()
{
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
            ++count;
    return count;
}

std::string SidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return "?";
    std::string narrow;
    for (const wchar_t* c = text; *c; ++c)
        narrow += static_cast<char>(*c);
    ::LocalFree(text);
    return narrow;
}

std::string OwnSid()
{
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    const UniqueHandle owned(token);
    unsigned char user[256];
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenUser, user, sizeof user, &size))
        return "?";
    return SidText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
}

TEST(ControlPipe, ClientsLinesAndTheName)
{
    const std::string name = PipeName("lines");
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

// Only this account and SYSTEM may open the pipe: its DACL, as a client
// reads it back, allows exactly those two.
TEST(ControlPipe, OnlyThisAccountAndSystemMayConnect)
{
    const std::string name = PipeName("dacl");
    std::string error;
    auto server = ControlServer::Listen(name, error);
    ASSERT_TRUE(server) << error;
    server->Start([](const std::string& line) { return line; });
    const UniqueHandle client(::CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client.valid()) << ::GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(DWORD(ERROR_SUCCESS), ::GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                                      nullptr, nullptr, &dacl, nullptr, &descriptor));
    const std::unique_ptr<void, decltype(&::LocalFree)> freeDescriptor(descriptor, &::LocalFree);
    ASSERT_NE(nullptr, dacl) << "no DACL: everyone may connect";
    std::vector<std::string> allowed;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->AceType);
        allowed.push_back(SidText(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    }
    EXPECT_EQ((std::vector<std::string> {"S-1-5-18", OwnSid()}), allowed);
}

// 64 clients that send nothing cost no thread; a 65th finds the pipe busy
// until one of them goes. A command that blocks holds up no other client.
TEST(ControlPipe, IdleClientsAreCheapAndCapped)
{
    const std::string name = PipeName("cap");
    std::string error;
    auto server = ControlServer::Listen(name, error);
    ASSERT_TRUE(server) << error;
    std::mutex mutex;
    std::condition_variable changed;
    bool blocked = false, release = false;
    server->Start([&](const std::string& line) {
        if (line == "block") {
            std::unique_lock<std::mutex> lock(mutex);
            blocked = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }
        return "{\"echo\":\"" + line + "\"}";
    });
    auto unblock = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
    };

    const int threadsBefore = ThreadsOfThisProcess();
    std::vector<std::unique_ptr<PipeClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<PipeClient>(Wide(name)));
        ASSERT_TRUE(clients.back()->connected()) << "client " << i;
    }
    EXPECT_EQ("{\"echo\":\"last\"}", clients.back()->Ask("last\n")); // the server has seen them all
    const int threadsAfter = ThreadsOfThisProcess();
    std::printf("threads: %d before 64 idle clients, %d with them\n", threadsBefore, threadsAfter);
    EXPECT_LE(threadsAfter - threadsBefore, 1); // the one worker that ran "last"

    const UniqueHandle beyond(::CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(beyond.valid());
    EXPECT_EQ(DWORD(ERROR_PIPE_BUSY), ::GetLastError());

    clients.front().reset(); // one goes: a client waiting gets its instance
    PipeClient next(Wide(name));
    ASSERT_TRUE(next.connected());

    ASSERT_TRUE(clients[1]->Send("block\n"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return blocked; }));
    }
    auto other = std::async(std::launch::async, [&] { return next.Ask("get\n"); });
    const bool answered = other.wait_for(10s) == std::future_status::ready;
    unblock();
    EXPECT_TRUE(answered) << "a blocked command held up another client";
    EXPECT_EQ("{\"echo\":\"get\"}", other.get());
    EXPECT_EQ("{\"echo\":\"block\"}", clients[1]->ReadLine());
}

} // namespace
