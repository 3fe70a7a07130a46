// The receive framing: however a byte stream is cut into reads, it gives the
// same chunks as the rule applied byte by byte: a chunk ends where its bytes
// form a complete frame (at least 4 bytes, the last two the CRC-16/MODBUS of
// the rest) or where the line fell silent; chunks over 1024 bytes are
// dropped whole; a delivered chunk has one zero byte after it.
//
// Input (FuzzedDataProvider): pieces of bytes, each read after a short pause
// or after a silence long enough to end a chunk.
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

struct Piece {
    Bytes bytes;
    bool afterSilence = false;
};

struct Chunks {
    std::vector<Bytes> delivered;
    unsigned long dropped = 0;
};

void Collect(void* owner, const std::uint8_t* data, std::uint32_t count)
{
    Check(count >= 1 && count <= ReceiveFramer::kMaxGathered && data[count] == 0);
    static_cast<Chunks*>(owner)->delivered.emplace_back(data, data + count);
}

// The rule, byte by byte.
Chunks Reference(const std::vector<Piece>& pieces)
{
    Chunks out;
    Bytes chunk;
    std::vector<std::uint16_t> crcOfFirst {0xFFFF}; // [i]: CRC of the chunk's first i bytes
    auto end = [&] {
        if (chunk.size() > ReceiveFramer::kMaxGathered)
            ++out.dropped;
        else if (!chunk.empty())
            out.delivered.push_back(chunk);
        chunk.clear();
        crcOfFirst.resize(1);
    };
    for (const Piece& p : pieces) {
        if (p.afterSilence)
            end();
        for (std::uint8_t b : p.bytes) {
            chunk.push_back(b);
            crcOfFirst.push_back(RefCrc16(&b, 1, crcOfFirst.back()));
            const std::size_t n = chunk.size();
            if (n >= 4 && chunk[n - 2] == (crcOfFirst[n - 2] & 0xFF) && chunk[n - 1] == (crcOfFirst[n - 2] >> 8))
                end();
        }
    }
    end(); // the line falls silent at the end
    return out;
}

// The framer fed the pieces as reads, or each run between silences in one
// read; with the times a line at 9600 baud would have.
Chunks Framed(const std::vector<Piece>& pieces, bool wholeRuns)
{
    Chunks out;
    const auto silence = ReceiveFramer::SilenceFor(9600);
    ReceiveFramer framer(silence, &Collect, &out);
    Clock::time_point now;
    Bytes run;
    auto feed = [&](const Bytes& bytes) {
        if (bytes.empty())
            return; // a read has at least one byte
        framer.Feed(bytes.data(), bytes.size(), now);
        now += silence / 4; // a gap shorter than the silence
        framer.Expire(now);  // must not end anything
    };
    for (const Piece& p : pieces) {
        if (p.afterSilence) {
            if (wholeRuns)
                feed(run);
            run.clear();
            now += silence;
            framer.Expire(now);
        }
        if (wholeRuns)
            run.insert(run.end(), p.bytes.begin(), p.bytes.end());
        else
            feed(p.bytes);
    }
    if (wholeRuns)
        feed(run);
    now += silence;
    framer.Expire(now);
    Check(!framer.TimeLeft(now));
    out.dropped = framer.dropped();
    return out;
}

// A real short frame now and then, so that frame ends are common.
Bytes ConsumeBytes(FuzzedDataProvider& fdp)
{
    if (fdp.ConsumeIntegralInRange(0, 3) == 0) {
        Bytes frame = fdp.ConsumeBytes<std::uint8_t>(fdp.ConsumeIntegralInRange(2, 8));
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
        p.afterSilence = fdp.ConsumeIntegralInRange(0, 7) == 0;
        p.bytes = ConsumeBytes(fdp);
        pieces.push_back(std::move(p));
    }
    const Chunks want = Reference(pieces);
    for (bool wholeRuns : {false, true}) {
        const Chunks got = Framed(pieces, wholeRuns);
        Check(got.delivered == want.delivered && got.dropped == want.dropped);
    }
    return 0;
}
