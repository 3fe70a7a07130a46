// CSerialPort where the test needs POSIX: the terminal settings, exclusive
// opens across processes, devices that refuse a line.
#include "tests/serial_port_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>

namespace {

TEST_F(SerialPortTest, OpenSetsTheLineUp)
{
    CSerialPort port;
    port.m_pfnReadCallback = &ChunkSink::Callback;
    ASSERT_EQ(1, port.Open(&sink, 3));
    EXPECT_TRUE(port.m_bOpen);
    EXPECT_EQ(3, port.m_nPort);
    termios tio {};
    ASSERT_EQ(0, ::tcgetattr(port.handle(), &tio));
    EXPECT_EQ(B9600, ::cfgetospeed(&tio));
    EXPECT_EQ(B9600, ::cfgetispeed(&tio));
    EXPECT_EQ(CS8, tio.c_cflag & CSIZE);
    EXPECT_EQ(0u, tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(unsigned(CLOCAL | CREAD), tio.c_cflag & (CLOCAL | CREAD));
    EXPECT_EQ(0u, tio.c_iflag & (IXON | IXOFF | ICRNL));
    EXPECT_EQ(0u, tio.c_oflag & OPOST); // frames leave byte for byte
    port.Close();
    EXPECT_FALSE(port.m_bOpen);
    EXPECT_EQ(-1, port.handle());
    port.Close(); // a second close does nothing
}

TEST_F(SerialPortTest, DeviceIsExclusiveWhileOpen)
{
    CSerialPort first;
    ASSERT_EQ(1, first.Open(&sink, 3));
    CSerialPort second;
    EXPECT_EQ(0, second.Open(&sink, 3));
    EXPECT_EQ(-1, second.handle());
    EXPECT_FALSE(ProbeSerialDevice(pty.slavePath()));

    // Another process is refused too, whoever it runs as.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSerialPort other;
        ::_exit(other.OpenDevice(nullptr, 3, pty.slavePath()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.Close();
    EXPECT_TRUE(ProbeSerialDevice(pty.slavePath()));
    EXPECT_EQ(1, second.Open(&sink, 3));
}

// A run of garbage longer than the input queue is dropped whole; the request
// after a silence is handed on. The garbage is read before the silence
// starts, so a reader that runs late still sees the silence.
TEST_F(SerialPortTest, OversizedGarbageIsDroppedWhole)
{
    CSerialPort port;
    port.m_pfnReadCallback = &ChunkSink::Callback;
    ASSERT_EQ(1, port.Open(&sink, 3));
    // Within one of the terminal's 2048-byte hand-overs, so that the line
    // itself never pauses inside it.
    Bytes garbage(2000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 7 + 1);
    garbage[1] = 0x00; // no function code: it can end only at a silence
    pty.Write(garbage);
    ASSERT_TRUE(pty.WaitTaken());
    std::this_thread::sleep_for(20ms); // the input: a silence that ends the garbage
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06};
    pty.Write(request);
    ASSERT_TRUE(sink.WaitForBytes(request.size()));
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(std::vector<std::size_t> {request.size()}, sink.counts);
    EXPECT_EQ(request, sink.bytes);
}

TEST_F(SerialPortTest, OpenFailsCleanlyWithoutAUsableDevice)
{
    MapComPort(4, dir.path() + "/missing");
    MapComPort(5, "/dev/null"); // exists but refuses the line settings
    MapComPort(6, "");          // mapped to nothing
    for (int n : {4, 5, 6, 200, 0, -1}) {
        SCOPED_TRACE(n);
        CSerialPort port;
        EXPECT_EQ(0, port.Open(&sink, n));
        EXPECT_FALSE(port.m_bOpen);
        EXPECT_EQ(-1, port.handle());
    }
}

} // namespace

namespace {

// COM n as a virtual port: Palisor makes the pair and links the backend's
// side at a path; the backend comes and goes as it likes.
TEST_F(SerialPortTest, VirtualPortLinksTheBackendsSide)
{
    const std::string link = dir.path() + "/backend7";
    MapComPort(7, "pty:" + link);
    EXPECT_TRUE(ProbeSerialDevice("pty:" + link));
    CSerialPort port;
    port.m_pfnReadCallback = &ChunkSink::Callback;
    ASSERT_EQ(1, port.Open(&sink, 7));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(ProbeSerialDevice("pty:" + link)); // taken while open

    // The backend opens and closes its side ten times; the channel stays.
    for (int i = 0; i < 10; ++i) {
        UniqueFd backend(::open(link.c_str(), O_RDWR | O_NOCTTY));
        ASSERT_TRUE(backend.valid());
        const std::uint8_t request[2] = {0x01, static_cast<std::uint8_t>(i)};
        ASSERT_EQ(2, ::write(backend.get(), request, 2));
        ASSERT_TRUE(sink.WaitForBytes(2u * (i + 1)));
        const std::uint8_t reply = 0x55;
        ASSERT_EQ(1, port.Write(&reply, 1));
        std::uint8_t got = 0;
        ASSERT_EQ(1, ::read(backend.get(), &got, 1));
        EXPECT_EQ(0x55, got);
    }
    EXPECT_FALSE(port.LineGone());
    port.Close();
    EXPECT_NE(0, ::lstat(link.c_str(), &st)); // the link goes with the port
}

// A backend that writes its first request the moment the link appears
// (it waited for the path) is answered: nothing it wrote is dropped as if
// it were left over from before the port was opened.
TEST_F(SerialPortTest, VirtualPortKeepsARequestWrittenAsItsLinkAppears)
{
    const std::string link = dir.path() + "/backend7";
    MapComPort(7, "pty:" + link);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        UniqueFd watch(::inotify_init1(IN_CLOEXEC));
        ASSERT_TRUE(watch.valid());
        ASSERT_GE(::inotify_add_watch(watch.get(), dir.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
        std::thread backend([&] {
            alignas(inotify_event) char events[1024];
            for (;;) { // until the link opens: a lock file comes first
                pollfd ready = {watch.get(), POLLIN, 0};
                if (::poll(&ready, 1, 5000) != 1 || ::read(watch.get(), events, sizeof events) <= 0)
                    return;
                UniqueFd side(::open(link.c_str(), O_RDWR | O_NOCTTY));
                if (!side.valid())
                    continue;
                const std::uint8_t request[2] = {0x01, static_cast<std::uint8_t>(round)};
                (void)::write(side.get(), request, 2);
                return;
            }
        });
        CSerialPort port;
        port.m_pfnReadCallback = &ChunkSink::Callback;
        const int opened = port.Open(&sink, 7);
        backend.join();
        ASSERT_EQ(1, opened);
        EXPECT_TRUE(sink.WaitForBytes(2u * (round + 1)));
        port.Close();
    }
}

// Each way a virtual port's path can be wrong is told as what it is.
TEST_F(SerialPortTest, VirtualPortPathFailuresSayWhatIsWrong)
{
    const struct {
        std::string device, sentence;
    } cases[] = {
        {"pty:", "\"pty:\" names no path for the virtual port's link (write pty:/path/of/link)"},
        {"pty:" + dir.path() + "/no/such/folder/com7", "the folder for the virtual port's link does not exist"},
    };
    for (const auto& c : cases) {
        CSerialPort port;
        MapComPort(7, c.device);
        EXPECT_EQ(0, port.Open(&sink, 7)) << c.device;
        EXPECT_EQ(c.sentence, ExplainOpenFailure(c.device));
    }
}

TEST_F(SerialPortTest, VirtualPortPathMustBeFreeOrStale)
{
    const std::string link = dir.path() + "/backend7";
    MapComPort(7, "pty:" + link);
    WriteFileText(link, "the operator's file");
    CSerialPort port;
    EXPECT_EQ(0, port.Open(&sink, 7));
    EXPECT_EQ("the operator's file", ReadFileOrEmpty(link)); // refused and left alone
    EXPECT_NE(std::string::npos, ExplainOpenFailure("pty:" + link).find("left alone"));

    ::unlink(link.c_str());
    ASSERT_EQ(0, ::symlink("/dev/pts/999999", link.c_str())); // a killed run's link
    ASSERT_EQ(1, port.Open(&sink, 7));
    char target[64] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STRNE("/dev/pts/999999", target);
}

} // namespace
