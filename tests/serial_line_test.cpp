// CSerialPort on a real line, on every system.
#include "tests/serial_port_fixture.h"

#include <thread>

namespace {

// The reader hands on requests, not reads: a flood of back-to-back requests
// in one write comes out one request per chunk, and garbage longer than the
// input queue is never handed on. The request after the garbage marks the
// end: once it is in, everything before it has been framed, however late
// the reader ran.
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

    Bytes garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 7 + 1);
    garbage[1] = 0x00; // no function code: it can end only at a silence
    pty.Write(garbage);
    std::this_thread::sleep_for(20ms); // the input: a silence that ends the garbage
    pty.Write(request);
    ASSERT_TRUE(WaitFor(sink.mutex, sink.changed, [&] {
        return sink.bytes.size() >= flood.size() + request.size()
               && Bytes(sink.bytes.end() - request.size(), sink.bytes.end()) == request;
    }));
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_GE(sink.counts.size(), 101u);
    EXPECT_EQ(std::vector<std::size_t>(100, request.size()),
              std::vector<std::size_t>(sink.counts.begin(), sink.counts.begin() + 100));
    EXPECT_EQ(flood, Bytes(sink.bytes.begin(), sink.bytes.begin() + flood.size()));
    EXPECT_EQ(request.size(), sink.counts.back());
    // Only a pause inside the garbage (a loaded machine) may split it; no
    // piece handed on is ever longer than the limit.
    for (std::size_t count : sink.counts)
        EXPECT_LE(count, 1024u);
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
