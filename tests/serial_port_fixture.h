/*
 * Maps COM 3 to a pseudo-terminal, so a test opens port 3 with the sink as owner and plays the far
 * end through pty. Callbacks fill the sink under its mutex, then wake the waiting test.
 */
#pragma once
// A port on a test line, and what its reader thread delivers.
#include "serial/serial_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

// Collects what a port's reader thread delivers.
struct ChunkSink {
    std::mutex mutex;
    std::condition_variable changed;
    Bytes bytes;
    // One size per callback, keeping the chunk boundaries that bytes loses.
    std::vector<std::size_t> counts;
    bool lost = false;

    static void Callback(void* owner, const ReceivedChunk& chunk)
    {
        auto* self = static_cast<ChunkSink*>(owner);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->bytes.insert(self->bytes.end(), chunk.data, chunk.data + chunk.count);
            self->counts.push_back(chunk.count);
        }
        self->changed.notify_all();
    }
    static void Lost(void* owner)
    {
        auto* self = static_cast<ChunkSink*>(owner);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->lost = true;
        }
        self->changed.notify_all();
    }
    // Counts from the start of the test: nothing clears bytes, so a second two-byte request needs
    // n = 4.
    bool WaitForBytes(std::size_t n)
    {
        return WaitFor(mutex, changed, [&] { return bytes.size() >= n; });
    }
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { MapComPort(3, pty.slavePath()); }
    TempWorkDir dir;
    TestLine pty;
    ChunkSink sink;
};
