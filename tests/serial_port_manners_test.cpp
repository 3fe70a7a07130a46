// How a port treats lines it does not own: the probe only asks, a terminal
// in use elsewhere is busy, a killed run's link is replaced, and a virtual
// port drops what no backend read.
#include "tests/serial_port_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

namespace {

bool ExclusiveFlag(int fd)
{
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

std::string LinkTarget(const std::string& link)
{
    char target[128] = {};
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Reads exactly n bytes from a non-blocking descriptor, or fewer at the deadline.
Bytes ReadFrom(int fd, std::size_t n)
{
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd in = {fd, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0)
            continue;
        std::uint8_t buffer[256];
        const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
        if (r > 0)
            got.insert(got.end(), buffer, buffer + r);
    }
    return got;
}

int Waiting(int fd)
{
    int queued = -1;
    return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

// A condition on the line, polled until it holds or the deadline passes.
bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A child process that holds something until the test lets go: `hold` runs
// in the child first (false: it could not), `letGo` when released.
class Holder {
public:
    explicit Holder(const std::function<bool()>& hold, const std::function<void()>& letGo = [] {})
    {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(release[1]);
            const char state = hold() ? 'y' : 'n';
            (void)::write(ready[1], &state, 1);
            char c;
            (void)::read(release[0], &c, 1); // until the test lets go
            letGo();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release.reset(release[1]);
        char state = 'n';
        m_holding = m_pid > 0 && ::read(ready[0], &state, 1) == 1 && state == 'y';
        ::close(ready[0]);
    }
    ~Holder() { Release(); }
    bool holding() const { return m_holding; }
    void Release()
    {
        m_release.reset();
        Reap();
    }
    // As a run killed with kill -9.
    void Kill()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        Reap();
    }

private:
    void Reap()
    {
        int status = 0;
        if (m_pid > 0)
            ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    UniqueFd m_release;
    bool m_holding = false;
};

TEST_F(SerialPortTest, ProbeLeavesAnotherProgramsLineAsItIs)
{
    // Another program has the terminal at 115200, line by line, with echo.
    UniqueFd other(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(other.valid());
    termios before {};
    ASSERT_EQ(0, ::tcgetattr(other.get(), &before));
    before.c_lflag |= ICANON | ECHO;
    before.c_iflag |= ICRNL;
    ASSERT_EQ(0, ::cfsetspeed(&before, B115200));
    ASSERT_EQ(0, ::tcsetattr(other.get(), TCSANOW, &before));
    ASSERT_EQ(0, ::tcgetattr(other.get(), &before));

    EXPECT_TRUE(ProbeSerialDevice(pty.slavePath()));
    termios after {};
    ASSERT_EQ(0, ::tcgetattr(other.get(), &after));
    EXPECT_EQ(B115200, ::cfgetospeed(&after));
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_FALSE(ExclusiveFlag(other.get()));

    // Nor does an open port on a pseudo-terminal set the flag: the other side
    // holds the terminal, so a killed run's flag would refuse every later
    // open by a user who is not root.
    CSerialPort port;
    ASSERT_EQ(1, port.Open(&sink, 3));
    EXPECT_FALSE(ExclusiveFlag(other.get()));
    port.Close();
    EXPECT_FALSE(ExclusiveFlag(other.get()));
}

// A terminal in use elsewhere is busy: shown as such by the probe, refused
// by the open, and free again once its user lets go.
TEST_F(SerialPortTest, TerminalInUseElsewhereIsBusy)
{
    const std::string path = pty.slavePath();
    static int held = -1; // in the holding process
    const struct {
        const char* what;
        std::function<bool()> hold; // runs in another process
        std::function<void()> letGo;
        bool rootToo; // root ignores the exclusive flag, as the kernel lets it
    } cases[] = {
        {"a session's controlling terminal",
         [&] {
             held = ::open(path.c_str(), O_RDWR | O_NOCTTY);
             return ::setsid() >= 0 && held >= 0 && ::ioctl(held, TIOCSCTTY, 0) == 0;
         },
         [] {}, true},
        {"held exclusively",
         [&] {
             held = ::open(path.c_str(), O_RDWR | O_NOCTTY);
             return held >= 0 && ::ioctl(held, TIOCEXCL) == 0;
         },
         // the flag would outlive the close while the test holds the pair
         [] { ::ioctl(held, TIOCNXCL); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.rootToo && ::geteuid() == 0)
            continue; // the run as an ordinary user covers it
        Holder holder(c.hold, c.letGo);
        ASSERT_TRUE(holder.holding());
        EXPECT_FALSE(ProbeSerialDevice(path));
        CSerialPort port;
        EXPECT_EQ(0, port.Open(&sink, 3));
        EXPECT_NE(std::string::npos, ExplainOpenFailure(path).find("busy"));
        holder.Release();
        EXPECT_TRUE(ProbeSerialDevice(path));
    }
}

TEST_F(SerialPortTest, KilledRunsLinkIsReplacedWhenItsPtyNumberIsInUseAgain)
{
    const std::string link = dir.path() + "/backend8";
    MapComPort(8, "pty:" + link);
    Holder run([] {
        static CSerialPort port; // lives until the process is killed
        return port.Open(nullptr, 8) == 1;
    });
    ASSERT_TRUE(run.holding());
    const std::string oldTarget = LinkTarget(link);
    ASSERT_FALSE(oldTarget.empty());
    EXPECT_FALSE(ProbeSerialDevice("pty:" + link)); // a live run's link is its own
    {
        CSerialPort second;
        EXPECT_EQ(0, second.Open(&sink, 8));
    }
    EXPECT_EQ(oldTarget, LinkTarget(link));

    run.Kill();
    // Another program gets the killed run's pty number.
    std::vector<UniqueFd> held;
    bool numberTaken = false;
    for (int i = 0; i < 256 && !numberTaken; ++i) {
        int master = -1, slave = -1;
        char name[128] = {};
        ASSERT_EQ(0, ::openpty(&master, &slave, name, nullptr, nullptr));
        held.emplace_back(master);
        held.emplace_back(slave);
        numberTaken = oldTarget == name;
    }
    ASSERT_TRUE(numberTaken);

    EXPECT_TRUE(ProbeSerialDevice("pty:" + link));
    CSerialPort port;
    ASSERT_EQ(1, port.Open(&sink, 8));
    EXPECT_NE(oldTarget, LinkTarget(link));
    port.Close();
    struct stat st {};
    EXPECT_NE(0, ::lstat(link.c_str(), &st));
    EXPECT_NE(0, ::lstat((link + ".lock").c_str(), &st));
}

// What no backend read is gone for the next reader, as on a real line: no
// reply lags behind its request.
TEST_F(SerialPortTest, VirtualPortDropsWhatNoBackendRead)
{
    const std::string link = dir.path() + "/backend7";
    MapComPort(7, "pty:" + link);
    CSerialPort port;
    ASSERT_EQ(1, port.Open(&sink, 7));
    const Bytes stale = {0xEE, 0xEE, 0xEE};
    const Bytes reply = {0x01, 0x03, 0x02, 0x12, 0x34};

    // Written before the backend opened its end.
    ASSERT_EQ(1, port.Write(stale.data(), 3));
    UniqueFd backend(::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(backend.valid());
    ASSERT_EQ(1, port.Write(reply.data(), 5));
    EXPECT_EQ(reply, ReadFrom(backend.get(), reply.size()));
    EXPECT_EQ(0, Waiting(backend.get()));

    // A stray frame the open backend never reads goes after its time-out.
    ASSERT_EQ(1, port.Write(stale.data(), 3));
    ASSERT_TRUE(Eventually([&] { return Waiting(backend.get()) == 3; }));
    EXPECT_TRUE(Eventually([&] { return Waiting(backend.get()) == 0; }));
    ASSERT_EQ(1, port.Write(reply.data(), 5));
    EXPECT_EQ(reply, ReadFrom(backend.get(), reply.size()));

    // A backend that opens its end anew starts afresh.
    ASSERT_EQ(1, port.Write(stale.data(), 3));
    backend.reset(::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(backend.valid());
    ASSERT_EQ(1, port.Write(reply.data(), 5));
    EXPECT_EQ(reply, ReadFrom(backend.get(), reply.size()));
    EXPECT_FALSE(port.LineGone());
}

} // namespace
