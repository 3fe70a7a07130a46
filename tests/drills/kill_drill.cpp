// kill -9 in the middle of replies that each rewrite conn.ini: the file must
// always be whole and mean what was stored, and the temporary a killed write
// leaves must be gone once the next run has started.
//
// A reply rewrites its keys only when the file says something else, so a
// second writer keeps changing how the values are written (the same values,
// other texts) before every poll: each reply then replaces the file.
#include "tests/drills/drill_steps.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

// The rig's texts written another way: the same values, other texts.
StoredTexts Rewritten(const StoredTexts& texts, bool upper)
{
    StoredTexts other = texts;
    char buf[32];
    for (std::string& t : other.channels) {
        std::snprintf(buf, sizeof buf, upper ? "0x%X" : "%x", static_cast<unsigned>(RefValue(RefStoredText(t))));
        t = buf;
    }
    for (RefSlot& s : other.devices) {
        std::snprintf(buf, sizeof buf, upper ? "0x%X" : "%x", static_cast<unsigned>(RefValue(RefStoredText(s.value))));
        s.value = buf;
        s.address = (upper ? "0" : "+") + std::to_string(RefAddress(RefStoredText(s.address)));
    }
    return other;
}

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The other writer and the polls, in turn, until stopped: every reply
// finds the file rewritten and rewrites it back.
class ChangingReplies {
public:
    explicit ChangingReplies(ResponderRig& rig)
        : m_rig(rig), m_texts {Rewritten(VariedTexts(), true), Rewritten(VariedTexts(), false)},
          m_thread([this] { Run(); })
    {
    }
    ~ChangingReplies() { Stop(); }

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    const PollTally& tally() const { return m_tally; }
    long replaces() const { return m_replaces; }

private:
    void Rewrite()
    {
        const std::string path = m_rig.ConnIniPath(), next = path + ".drill";
        WriteFileText(next, m_rig.ConnIniText(&m_texts[m_turn++ % 2]));
        std::filesystem::rename(next, path);
        m_written = InodeOf(path);
    }

    void Run()
    {
        const auto& answered = m_rig.expected().answered485;
        for (std::size_t i = 0; !m_stop; ++i) {
            Rewrite();
            const PollOutcome o = i % 2 ? m_rig.Poll485(answered[i / 2 % answered.size()], std::nullopt,
                                                        std::chrono::milliseconds(300))
                                        : m_rig.Poll232(std::chrono::milliseconds(300));
            m_tally.Add(o);
            m_replaces += o.kind == PollOutcome::Kind::Ok && InodeOf(m_rig.ConnIniPath()) != m_written;
        }
    }

    ResponderRig& m_rig;
    StoredTexts m_texts[2];
    std::size_t m_turn = 0;
    ino_t m_written = 0;
    PollTally m_tally;
    long m_replaces = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// A temporary that is not the running program's own was left by a killed
// run and should have been removed at the start.
void ExpectNoStaleTemporaries(ResponderRig& rig, pid_t running, DrillReport& report)
{
    const std::string own = ".conn.ini.palisor-" + std::to_string(running) + ".tmp";
    for (const std::string& name : rig.Temporaries())
        if (name != own)
            report.Fail(DrillReport::Kind::Leak, "temporary " + name + " still there after the next start");
}

struct KillFigures {
    long replaces = 0, killsMidWrite = 0, planted = 0;
};

// Most kills land between writes; for those, the temporary a kill in a write
// would have left (named after the killed process, cut short) is put there,
// so that every next start has one to remove.
void LeaveTemporary(ResponderRig& rig, pid_t killed, KillFigures& fig)
{
    if (!rig.Temporaries().empty()) {
        ++fig.killsMidWrite;
        return;
    }
    const std::string text = rig.ConnIniText();
    WriteFileText(rig.folder() + "/.conn.ini.palisor-" + std::to_string(killed) + ".tmp", text.substr(0, text.size() / 2));
    ++fig.planted;
}

void KillRound(ResponderRig& rig, const DrillOptions& opt, DrillReport& report, std::mt19937& random, KillFigures& fig)
{
    auto program = StartReady(rig, report, opt.args);
    if (!program)
        return;
    ExpectNoStaleTemporaries(rig, program->pid(), report);
    ChangingReplies replies(rig);
    // The kill lands anywhere in the flood.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 250)(random)));
    if (!StillRunning(*program, rig, report))
        return;
    program->Signal(SIGKILL);
    replies.Stop();
    const auto status = program->WaitExit(std::chrono::seconds(5));
    if (!status)
        report.Fail(DrillReport::Kind::Hang, "still there 5 s after kill -9");
    else if (!WIFSIGNALED(*status) || WTERMSIG(*status) != SIGKILL)
        report.Fail(DrillReport::Kind::Crash, "ended before the kill: " + DescribeStatus(*status));
    if (replies.tally().wrong > 0)
        report.Fail(DrillReport::Kind::Failed, "wrong replies before the kill: " + replies.tally().Describe());
    CheckSanitizerOutput(report, rig.NewErrors());
    report.polls.Add(replies.tally());
    fig.replaces += replies.replaces();
    ExpectConnIniWhole(rig, report);
    LeaveTemporary(rig, program->pid(), fig);
}

} // namespace

bool KillDrill(const DrillOptions& opt)
{
    DrillReport report("kill-9", ProgramName(opt.exe));
    ResponderRig rig(opt.exe);
    rig.WriteConnIni();
    std::mt19937 random(12345);
    KillFigures fig;
    for (int round = 0; round < opt.rounds; ++round) {
        report.BeginRound();
        KillRound(rig, opt, report, random, fig);
        // The last kill's temporary, if any, must go at a start too.
        if (round + 1 == opt.rounds) {
            if (auto program = StartReady(rig, report, opt.args)) {
                ExpectNoStaleTemporaries(rig, program->pid(), report);
                ExpectAnswers(rig, report, 5);
            }
        }
        report.EndRound();
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "%ld replies replaced conn.ini; %ld kills landed in a write and left its temporary (%ld more were "
                  "put there); each start found one to remove",
                  fig.replaces, fig.killsMidWrite, fig.planted);
    report.AddFigure(text);
    return report.Print();
}
