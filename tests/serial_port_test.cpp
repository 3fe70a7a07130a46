// CSerialPort where the test needs POSIX: the terminal settings, exclusive
// opens across processes, devices that refuse a line.
#include "tests/serial_port_fixture.h"

#include <sys/wait.h>
#include <termios.h>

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
