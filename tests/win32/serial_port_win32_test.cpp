// CSerialPort where the test needs Win32: the line as the driver reports it,
// COM numbers without a device, and a close that ends a pending wait.
#include "serial/port_map.h"
#include "tests/serial_port_fixture.h"

#include <windows.h>

#include <future>

namespace {

HANDLE Device(const CSerialPort& port)
{
    return reinterpret_cast<HANDLE>(port.handle());
}

TEST_F(SerialPortTest, OpenSetsTheLineUp)
{
    CSerialPort port;
    port.m_pfnReadCallback = &ChunkSink::Callback;
    ASSERT_EQ(1, port.Open(&sink, 3));
    EXPECT_TRUE(port.m_bOpen);
    EXPECT_EQ(3, port.m_nPort);

    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(::GetCommState(Device(port), &dcb));
    EXPECT_EQ(9600u, dcb.BaudRate);
    EXPECT_EQ(8, dcb.ByteSize);
    EXPECT_EQ(NOPARITY, dcb.Parity);
    EXPECT_EQ(ONESTOPBIT, dcb.StopBits);
    EXPECT_EQ(static_cast<DWORD>(DTR_CONTROL_ENABLE), dcb.fDtrControl);
    EXPECT_EQ(static_cast<DWORD>(RTS_CONTROL_ENABLE), dcb.fRtsControl);
    EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX);

    COMMTIMEOUTS t {};
    ASSERT_TRUE(::GetCommTimeouts(Device(port), &t));
    EXPECT_EQ(MAXDWORD, t.ReadIntervalTimeout);
    EXPECT_EQ(0u, t.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(0u, t.ReadTotalTimeoutConstant);
    EXPECT_EQ(10u, t.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(1000u, t.WriteTotalTimeoutConstant);

    port.Close();
    EXPECT_FALSE(port.m_bOpen);
    EXPECT_EQ(-1, port.handle());
    port.Close(); // a second close does nothing
}

TEST_F(SerialPortTest, OpenFailsCleanlyWithoutAUsableDevice)
{
    MapComPort(4, dir.path() + "\\missing"); // no such file
    MapComPort(5, "");                        // mapped to nothing
    // COM7 keeps its default \\.\COM7, which no device stands behind here;
    // COM256 is past the last number.
    for (int n : {4, 5, 7, 256, 0, -1}) {
        SCOPED_TRACE(n);
        CSerialPort port;
        EXPECT_EQ(0, port.Open(&sink, n));
        EXPECT_FALSE(port.m_bOpen);
        EXPECT_EQ(-1, port.handle());
        EXPECT_FALSE(ProbeSerialDevice(ComPortPath(n)));
    }
    EXPECT_TRUE(ProbeSerialDevice(pty.slavePath()));
    EXPECT_EQ("\\\\.\\COM12", DefaultComPortPath(12));
}

// [Ports] may name the test port as "COM21" (no \\.\ before it), in any
// case: numbers above 9 open only through \\.\, which the port adds.
TEST_F(SerialPortTest, BareComNamesInPortsOpen)
{
    const std::string device = pty.slavePath(); // \\.\COMn
    ASSERT_EQ(0u, device.find("\\\\.\\COM"));
    std::size_t received = 0;
    for (const std::string& name : {device.substr(4), "com" + device.substr(7)}) {
        SCOPED_TRACE(name);
        MapComPort(6, name);
        CSerialPort port;
        port.m_pfnReadCallback = &ChunkSink::Callback;
        ASSERT_EQ(1, port.Open(&sink, 6));
        pty.Write({0x42}); // the line is the test port's
        ASSERT_TRUE(sink.WaitForBytes(++received));
        port.Close();
    }
}

// The reader is parked in WaitCommEvent on a silent line; the close must end
// that wait, join the reader and release the device, again and again.
TEST_F(SerialPortTest, CloseEndsThePendingWait)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CSerialPort port;
        port.m_pfnReadCallback = &ChunkSink::Callback;
        ASSERT_EQ(1, port.Open(&sink, 3));
        pty.Write({static_cast<std::uint8_t>(round)});
        ASSERT_TRUE(sink.WaitForBytes(static_cast<std::size_t>(round) + 1)); // the reader runs and waits again
        auto closed = std::async(std::launch::async, [&] { port.Close(); });
        ASSERT_EQ(std::future_status::ready, closed.wait_for(10s)) << "Close hangs";
        EXPECT_EQ(-1, port.handle());
    }
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ((Bytes {0, 1, 2, 3, 4}), sink.bytes);
}

} // namespace
