// The recording reader and the replay against any text: a recording is
// refused with its line or read, never crashes or hangs; a replayed reply
// comes from a recorded poll that matched, cut reads keep the recorded
// reply's verdict, and an exception is a whole frame.
//
// Input: the recording's text; its requests are asked back, at the times
// and cut the way its bytes say.
#include "scenario/replay_run.h"
#include "scenario/toml_file.h"
#include "serial/crc16_modbus.h"
#include "serial/reply_check.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void Replay(const std::string& text, const FaultTarget& target)
{
    std::shared_ptr<const Recording> recording;
    try {
        recording = ParseRecording(text, "fuzz.jsonl", target, 1);
    } catch (const Refusal& r) {
        Check(r.line == 1 && r.reason.compare(0, 10, "fuzz.jsonl") == 0);
        return;
    }
    Check(!recording->exchanges.empty() && recording->length > 0);
    for (const auto unmatched : {ReplayUnmatched::Silent, ReplayUnmatched::Nearest, ReplayUnmatched::Exception}) {
        ReplayEntry entry;
        entry.target = target;
        entry.recording = recording;
        entry.match = ReplayMatch::Range;
        entry.unmatched = unmatched;
        entry.loop = text.size() % 2 == 1;
        ReplayRun run(entry);
        double t = 0;
        for (const RecordedExchange& e : recording->exchanges) {
            std::vector<std::uint8_t> asked = e.request;
            if (const auto read = ParseReadRequest(asked); read && read->quantity > 1 && read->start < 0xffff) {
                asked = {read->address, read->function, static_cast<std::uint8_t>((read->start + 1) >> 8),
                         static_cast<std::uint8_t>(read->start + 1), 0, 1, 0, 0}; // a part of it
                StoreCrc16Modbus(asked.data(), static_cast<std::uint16_t>(asked.size()));
            }
            const auto reply = run.Answer(asked, t);
            t += e.at / 7 + 0.01;
            if (reply.line == 0) { // unmatched: nothing, or an exception made here
                Check(!reply.frame || (!reply.timed && EndsInCrc16Modbus(reply.frame->data(), 5)));
                continue;
            }
            const auto source = std::find_if(recording->exchanges.begin(), recording->exchanges.end(),
                                             [&](const RecordedExchange& r) { return r.line == reply.line; });
            Check(source != recording->exchanges.end() && reply.frame.has_value() == source->reply.has_value());
            if (reply.frame && *reply.frame != *source->reply) { // a cut read: as good or as spoilt as recorded
                const char* was = ReplyDefect(source->request, &*source->reply);
                const char* is = ReplyDefect(asked, &*reply.frame);
                Check((was == nullptr) == (is == nullptr));
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Replay(text, {232, 0});
    Replay(text, {485, 5});
    return 0;
}
