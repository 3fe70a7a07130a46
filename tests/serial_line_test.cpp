// CSerialPort on a real line, on every system.
#include "tests/serial_port_fixture.h"

#include <thread>

namespace {

// The reader hands on requests, not reads: a flood of back-to-back requests
// in one write comes out one request per chunk.
TEST_F(SerialPortTest, ChunksAreRequestsNotReads)
{
    CSerialPort port;
    port.m_pfnReadCallback = &ChunkSink::Callback;
    ASSERT_EQ(1, port.Open(&sink, 3));
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06};
    Bytes flood;
    for (int i = 0; i < 100; ++i)
        flood.insert(flood.end(), request.begin(), request.end());
    pty.Write(flood);
    ASSERT_TRUE(sink.WaitForBytes(flood.size()));
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(std::vector<std::size_t>(100, request.size()), sink.counts);
    EXPECT_EQ(flood, sink.bytes);
}

TEST_F(SerialPortTest, WriteDeliversEveryByte)
{
    CSerialPort port;
    ASSERT_EQ(1, port.Open(&sink, 3)); // no callback: input is read and dropped
    pty.Write({0x01, 0x02});
    Bytes frame(37);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(1, port.Write(frame.data(), 37));
    EXPECT_EQ(frame, pty.Read(37));
}

TEST_F(SerialPortTest, HangUpEndsTheReaderAndLaterWritesFail)
{
    CSerialPort port;
    port.m_pfnReadCallback = &ChunkSink::Callback;
    port.m_pfnLostCallback = &ChunkSink::Lost;
    ASSERT_EQ(1, port.Open(&sink, 3));
    pty.Write({0x55});
    ASSERT_TRUE(sink.WaitForBytes(1));
    EXPECT_FALSE(port.LineGone());
    pty.CloseMaster();
    // The reader tells the loss by itself, without a read or write of ours.
    ASSERT_TRUE(WaitFor(sink.mutex, sink.changed, [&] { return sink.lost; }));
    EXPECT_TRUE(port.LineGone());
    const std::uint8_t frame[3] = {1, 2, 3};
    EXPECT_EQ(0, port.Write(frame, 3));
    EXPECT_TRUE(port.m_bOpen); // the port stays open until closed
    port.Close();
    EXPECT_EQ(-1, port.handle());
}

} // namespace
