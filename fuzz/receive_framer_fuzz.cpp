// The receive framing: however a byte stream is cut into reads, it gives the
// same chunks as the rule applied byte by byte: a chunk ends where its bytes
// reach the length their Modbus function code gives with a valid
// CRC-16/MODBUS, or where the line fell silent (3.5 characters; a request
// still short of its length waits the burst gap on top); chunks over 1024
// bytes are dropped whole; a delivered chunk has one zero byte after it. A
// reader that never wakes for a silence gets the same chunks, but for one
// thing it cannot tell from a late read: bytes after the silence that make a
// waiting request exactly whole join it. Bytes after a silence that are a
// whole request by themselves, while the fragment before the silence still
// waits for its rest, are that request: the fragment is noise.
//
// Input (FuzzedDataProvider): pieces of bytes, each read after a short pause,
// a 3.5-character silence, or a silence past the burst gap.
#include "serial/receive_framer.h"
#include "tests/support/reference_frames.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

namespace {

using Clock = ReceiveFramer::Clock;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

enum class Gap { Short, Silence, Long };

struct Piece {
    Bytes bytes;
    Gap gap = Gap::Short;
};

struct Chunks {
    std::vector<Bytes> delivered;
    std::vector<Bytes> noise;
    unsigned long dropped = 0;
};

// A chunk's times: its last byte never before the end of the quiet before it.
void CheckChunk(const ReceivedChunk& c)
{
    Check(c.count >= 1 && c.count <= ReceiveFramer::kMaxGathered && c.data[c.count] == 0);
    Check(!c.silenceBefore || c.silenceBefore->count() >= 0);
}

void Collect(void* owner, const ReceivedChunk& chunk)
{
    CheckChunk(chunk);
    static_cast<Chunks*>(owner)->delivered.emplace_back(chunk.data, chunk.data + chunk.count);
}

void CollectNoise(void* owner, const ReceivedChunk& chunk)
{
    CheckChunk(chunk);
    static_cast<Chunks*>(owner)->noise.emplace_back(chunk.data, chunk.data + chunk.count);
}

// The request length a Modbus function code gives: -1 while the bytes that
// tell it are still to come, 0 for codes that give none.
long RefRequestLength(const Bytes& c)
{
    if (c.size() < 2)
        return -1;
    const auto countAt = [&](std::size_t at, long others) { return c.size() > at ? others + c[at] : -1L; };
    long length = 0;
    switch (c[1]) {
    case 1: case 2: case 3: case 4: case 5: case 6: length = 8; break;
    case 7: case 0x0B: case 0x0C: case 0x11: length = 4; break;
    case 0x16: length = 10; break;
    case 0x18: length = 6; break;
    case 0x0F: case 0x10: length = countAt(6, 9); break;
    case 0x14: case 0x15: length = countAt(2, 5); break;
    case 0x17: length = countAt(10, 13); break;
    default: break;
    }
    return length > 256 ? 0 : length;
}

bool RefAwaitsRemainder(const Bytes& c)
{
    const long length = RefRequestLength(c);
    return length < 0 || static_cast<std::size_t>(length) > c.size();
}

bool RefRequestComplete(const Bytes& c)
{
    if (static_cast<long>(c.size()) != RefRequestLength(c))
        return false;
    const std::uint16_t crc = RefCrc16(c.data(), c.size() - 2, 0xFFFF);
    return c[c.size() - 2] == (crc & 0xFF) && c[c.size() - 1] == (crc >> 8);
}

// True when the first bytes of `bytes` make `chunk`, a request still short,
// exactly whole.
bool RefCompletes(Bytes chunk, const Bytes& bytes)
{
    if (chunk.empty() || !RefAwaitsRemainder(chunk))
        return false;
    for (std::uint8_t b : bytes) {
        chunk.push_back(b);
        if (RefRequestComplete(chunk))
            return true;
        if (!RefAwaitsRemainder(chunk))
            return false;
    }
    return false;
}

// The rule, byte by byte; `lateReader`: the reader never woke for a silence.
Chunks Reference(const std::vector<Piece>& pieces, bool lateReader)
{
    Chunks out;
    Bytes chunk;
    std::size_t mark = 0; // where the bytes after a silence begin in `chunk`
    auto end = [&] {
        if (chunk.size() > ReceiveFramer::kMaxGathered)
            ++out.dropped;
        else if (!chunk.empty())
            out.delivered.push_back(chunk);
        chunk.clear();
        mark = 0;
    };
    for (const Piece& p : pieces) {
        const bool silent = p.gap == Gap::Long || (p.gap == Gap::Silence && !RefAwaitsRemainder(chunk));
        if (silent && !(lateReader && RefCompletes(chunk, p.bytes)))
            end();
        if (p.gap != Gap::Short && !chunk.empty() && mark == 0)
            mark = chunk.size();
        for (std::uint8_t b : p.bytes) {
            chunk.push_back(b);
            if (RefRequestComplete(chunk)) {
                end();
                continue;
            }
            if (mark == 0 || chunk.size() > ReceiveFramer::kMaxGathered)
                continue;
            const Bytes tail(chunk.begin() + static_cast<std::ptrdiff_t>(mark), chunk.end());
            if (RefRequestComplete(tail)) {
                out.noise.emplace_back(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(mark));
                chunk = tail;
                end();
            }
        }
    }
    end(); // the line falls silent for good at the end
    return out;
}

enum class Reads { Pieces, WholeRuns, LateWakeUps };

// The framer fed the pieces as reads, or each run between silences in one
// read, or with a reader that never wakes for a silence; with the times a
// line at 9600 baud would have.
Chunks Framed(const std::vector<Piece>& pieces, Reads reads)
{
    Chunks out;
    const auto silence = ReceiveFramer::SilenceFor(9600);
    const auto burstGap = ReceiveFramer::kDefaultBurstGap;
    ReceiveFramer framer(silence, &Collect, &out, burstGap);
    framer.SetNoiseHandler(&CollectNoise);
    Clock::time_point now;
    Bytes run;
    auto feed = [&](const Bytes& bytes) {
        if (bytes.empty())
            return; // a read has at least one byte
        framer.Feed(bytes.data(), bytes.size(), now);
        now += silence / 4; // a gap shorter than the silence
        if (reads != Reads::LateWakeUps)
            framer.Expire(now); // must not end anything
    };
    for (const Piece& p : pieces) {
        if (p.gap != Gap::Short) {
            if (reads == Reads::WholeRuns)
                feed(run);
            run.clear();
            now += p.gap == Gap::Long ? silence + burstGap : silence;
            if (reads != Reads::LateWakeUps)
                framer.Expire(now);
        }
        if (reads == Reads::WholeRuns)
            run.insert(run.end(), p.bytes.begin(), p.bytes.end());
        else
            feed(p.bytes);
    }
    if (reads == Reads::WholeRuns)
        feed(run);
    now += silence + burstGap;
    framer.Expire(now);
    Check(!framer.TimeLeft(now));
    out.dropped = framer.dropped();
    return out;
}

// A real short frame now and then, so that frame ends are common.
Bytes ConsumeBytes(FuzzedDataProvider& fdp)
{
    if (fdp.ConsumeIntegralInRange(0, 3) == 0) {
        // A read request of any unit, start and count, or a random short frame.
        Bytes frame = fdp.ConsumeBytes<std::uint8_t>(fdp.ConsumeIntegralInRange(2, 8));
        if (frame.size() == 6)
            frame[1] = 3;
        return RefWithCrc(frame);
    }
    return fdp.ConsumeBytes<std::uint8_t>(fdp.ConsumeIntegralInRange(0, 1500));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    std::vector<Piece> pieces;
    while (fdp.remaining_bytes() > 0 && pieces.size() < 64) {
        Piece p;
        const int gap = fdp.ConsumeIntegralInRange(0, 11);
        p.gap = gap == 0 ? Gap::Long : gap == 1 ? Gap::Silence : Gap::Short;
        p.bytes = ConsumeBytes(fdp);
        if (!p.bytes.empty()) // a read has at least one byte; gaps run from the last one
            pieces.push_back(std::move(p));
    }
    for (Reads reads : {Reads::Pieces, Reads::WholeRuns, Reads::LateWakeUps}) {
        const Chunks want = Reference(pieces, reads == Reads::LateWakeUps);
        const Chunks got = Framed(pieces, reads);
        Check(got.delivered == want.delivered && got.noise == want.noise && got.dropped == want.dropped);
    }
    return 0;
}
