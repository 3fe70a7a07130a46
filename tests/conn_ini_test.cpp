// conn.ini under the hands of others, through the built window-free program:
// edits saved in place and by rename while it answers a flood of polls,
// files it must refuse, and a name swapped to a link while it writes.
//
//   conn_ini_test PROGRAM [gtest options]
#include "tests/support/program_main.h"
#include "tests/support/responder_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <ctime>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string g_program;
constexpr std::size_t kReply232Size = 37;

void WriteAll(int fd, const std::string& text)
{
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
}


// The program answering on both lines of its rig.
struct Running {
    ResponderRig rig {g_program};
    std::unique_ptr<ChildProcess> program;

    explicit Running(const std::vector<std::string>& args = {})
    {
        rig.WriteConnIni();
        program = rig.Start(args);
        EXPECT_TRUE(rig.WaitHolding(program->pid(), true, 5s) && rig.WaitAnswering(5s)) << rig.ErrorLog();
    }
};

// A client of the program's control channel.
class Control {
public:
    explicit Control(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool up = PollUntil(
            [&] { return ::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; }, 5s);
        EXPECT_TRUE(up) << path;
    }
    // The reply line to `command`; empty when the channel closed.
    std::string Ask(const std::string& command)
    {
        const std::string line = command + "\n";
        if (::write(m_fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {};
        std::string reply;
        char c = 0;
        while (::read(m_fd.get(), &c, 1) == 1 && c != '\n')
            reply += c;
        return reply;
    }

private:
    UniqueFd m_fd;
};

// Polls the 485 line back to back until stopped: each reply may rewrite
// conn.ini. The replies are not checked: a file read half-written is
// answered as read, devices missing included.
class Flood485 {
public:
    explicit Flood485(ResponderRig& rig)
        : m_thread([this, &rig] {
              for (std::size_t i = 0; !m_stop; ++i) {
                  const auto& answered = rig.expected().answered485;
                  const auto outcome = rig.Poll485(answered[i % answered.size()], std::nullopt, 100ms);
                  if (outcome.kind != PollOutcome::Kind::Missing)
                      ++m_answered;
                  rig.line485().Drain();
              }
          })
    {
    }
    ~Flood485() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long answered() const { return m_answered; }

private:
    std::atomic<bool> m_stop {false};
    std::atomic<long> m_answered {0};
    std::thread m_thread;
};

// conn.ini with `texts`, as long as the file it replaces, as an edit of a
// value usually is (the blanks before the first channel's text are not
// part of it): a shorter file just written is only taken once it settles.
std::string EditedText(const ResponderRig& rig, StoredTexts texts)
{
    const std::size_t now = ReadFileOrEmpty(rig.ConnIniPath()).size();
    const std::size_t size = rig.ConnIniText(&texts).size();
    texts.channels[0].insert(0, now > size ? now - size : 0, ' ');
    return rig.ConnIniText(&texts);
}

enum class SaveKind { InPlaceInTwoHalves, InPlace, ByRename };

// One save of `text` the way editors and scripts make them, its time set
// `age` seconds from now (nothing: as written). In two halves, a 232 poll
// is answered between them: the program reads the file half-written.
void Save(Running& r, SaveKind kind, const std::string& text, std::optional<long> age)
{
    const std::string path = r.rig.ConnIniPath();
    if (kind == SaveKind::ByRename) {
        const std::string temp = r.rig.folder() + "/edit.tmp";
        WriteFileText(temp, text);
        if (age) {
            ASSERT_EQ("", SetFileAge(temp, *age));
        }
        ASSERT_EQ(0, ::rename(temp.c_str(), path.c_str()));
        return;
    }
    const std::size_t first = kind == SaveKind::InPlaceInTwoHalves ? text.size() / 2 : text.size();
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    WriteAll(fd, text.substr(0, first));
    if (first < text.size())
        r.rig.line232().Exchange(RefPoll232(), kReply232Size, 1s);
    WriteAll(fd, text.substr(first));
    ASSERT_EQ(0, ::close(fd));
    if (age) {
        ASSERT_EQ("", SetFileAge(path, *age));
    }
}

struct SaveCase {
    const char* name;
    SaveKind kind;
    std::optional<long> age;
};

// Every save is answered from the next polls on and stays in the file whole:
// no key lost, no edit overwritten by the program's own save of older texts.
TEST(ConnIni, EditsDuringAFloodAreNeverLost)
{
    constexpr int kSaves = 300;
    for (const SaveCase c : {SaveCase {"in place, in two halves", SaveKind::InPlaceInTwoHalves, std::nullopt},
                             SaveCase {"by rename, keeping an old time", SaveKind::ByRename, kSettled}}) {
        SCOPED_TRACE(c.name);
        Running r;
        Flood485 flood(r.rig);
        // The saves below may be over in a moment: they start once the
        // flood is being answered, so it runs through all of them.
        ASSERT_TRUE(PollUntil([&] { return flood.answered() > 0; }, 10s));
        int lost = 0;
        for (int i = 1; i <= kSaves && lost < 3; ++i) {
            StoredTexts texts = VariedTexts();
            char edit[16];
            std::snprintf(edit, sizeof edit, "%x", 0x100 + i); // not as the program writes it
            texts.channels[0] = edit;
            Save(r, c.kind, EditedText(r.rig, texts), c.age);
            const Bytes wanted = ExpectedReplies(texts).reply232;
            const bool answered = PollUntil(
                [&] {
                    const bool ok = r.rig.line232().Poll(RefPoll232(), wanted, 200ms).kind == PollOutcome::Kind::Ok;
                    r.rig.line232().Drain();
                    return ok;
                },
                // A save caught half-way waits for the file to settle (2 s)
                // and a loaded machine adds its own: the verdict is whether
                // it is answered, not how soon.
                10s);
            const std::string problem = r.rig.CheckConnIni(&texts);
            if (!answered || !problem.empty()) {
                ++lost;
                ADD_FAILURE() << "save " << i << (answered ? "" : " never answered") << ": " << problem;
            }
        }
        flood.Stop();
        EXPECT_GT(flood.answered(), 0);
        EXPECT_TRUE(r.program->Running()) << r.rig.ErrorLog();
        EXPECT_TRUE(r.rig.Temporaries().empty());
        std::printf("%s: %d saves, %ld 485 polls answered meanwhile\n", c.name, kSaves, flood.answered());
    }
}

bool Answers232(Running& r, const StoredTexts& texts)
{
    const Bytes wanted = ExpectedReplies(texts).reply232;
    return PollUntil(
        [&] {
            const bool ok = r.rig.line232().Poll(RefPoll232(), wanted, 200ms).kind == PollOutcome::Kind::Ok;
            r.rig.line232().Drain();
            return ok;
        },
        3s);
}

// A set reaches conn.ini, also for a field nobody polls (slot 4 is shadowed
// by slot 1's address), also when someone has just written the file: then
// once it settles, or before the program ends. Meanwhile outside edits of
// other keys are taken and never bring the set field's old text back.
TEST(ConnIni, SetsReachTheFileAndOutliveOutsideEdits)
{
    for (const SaveKind kind : {SaveKind::InPlace, SaveKind::ByRename}) {
        SCOPED_TRACE(kind == SaveKind::InPlace ? "edited in place" : "edited by rename");
        Running r({"--control", "control.sock"});
        Control control(r.rig.folder() + "/control.sock");
        StoredTexts disk = VariedTexts(); // what the outside editor writes
        StoredTexts wanted = disk;        // what the file must end with

        ASSERT_NE(std::string::npos, control.Ask("set 485 4 value 76").find("\"ok\":true"));
        disk.devices[3].value = wanted.devices[3].value = "76";
        EXPECT_EQ("", r.rig.CheckConnIni(&wanted)) << "a settled file takes a set at once";

        disk.channels[1] = wanted.channels[1] = "222";
        Save(r, kind, EditedText(r.rig, disk), kJustWritten);
        ASSERT_NE(std::string::npos, control.Ask("set 232 1 beef").find("\"ok\":true"));
        ASSERT_NE(std::string::npos, control.Ask("set 485 4 value 77").find("\"ok\":true"));
        wanted.channels[0] = "beef";
        wanted.devices[3].value = "77";
        disk.channels[2] = wanted.channels[2] = "333";
        Save(r, kind, EditedText(r.rig, disk), kJustWritten); // another key, over the file as it stands
        EXPECT_TRUE(Answers232(r, wanted)) << "the set and the later edit, both";

        ASSERT_EQ("", SetFileAge(r.rig.ConnIniPath(), kSettled)); // no poll needed from here
        EXPECT_TRUE(PollUntil([&] { return r.rig.CheckConnIni(&wanted).empty(); }, 5s)) << r.rig.CheckConnIni(&wanted);

        // Put off again, then the program is told to end before the file settles.
        disk = wanted;
        disk.channels[3] = wanted.channels[3] = "444";
        Save(r, kind, EditedText(r.rig, disk), kJustWritten);
        ASSERT_NE(std::string::npos, control.Ask("set 485 4 value 78").find("\"ok\":true"));
        wanted.devices[3].value = "78";
        r.program->Signal(SIGTERM);
        ASSERT_EQ("", SetFileAge(r.rig.ConnIniPath(), kSettled));
        const auto status = r.program->WaitExit(10s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status);
        EXPECT_EQ("", r.rig.CheckConnIni(&wanted)) << "saved before the end";
        EXPECT_TRUE(r.rig.Temporaries().empty());
    }
}

// A save caught half-way (the file emptied, half written, or renamed away
// for a moment) is not answered from: every channel and device keeps its
// last whole reading until the save is complete, then answers the new text.
TEST(ConnIni, HalfSavedFileIsNotAnsweredFrom)
{
    enum class Caught { Emptied, HalfWritten, RenamedAway };
    const struct {
        const char* name;
        Caught caught;
    } cases[] = {{"emptied", Caught::Emptied}, {"half written", Caught::HalfWritten},
                 {"renamed away", Caught::RenamedAway}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Running r;
        StoredTexts after = VariedTexts();
        after.channels[0] = "beef";
        const std::string text = r.rig.ConnIniText(&after), path = r.rig.ConnIniPath();
        const std::size_t written = c.caught == Caught::HalfWritten ? text.size() / 2 : 0;
        if (c.caught == Caught::RenamedAway) {
            ASSERT_EQ(0, ::rename(path.c_str(), (r.rig.folder() + "/conn.ini~").c_str()));
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            WriteAll(fd, text.substr(0, written));
            ASSERT_EQ(0, ::close(fd));
            ASSERT_EQ("", SetFileAge(path, kJustWritten));
        }
        EXPECT_EQ(PollOutcome::Kind::Ok, r.rig.Poll232().kind);
        for (const std::uint8_t address : r.rig.expected().answered485) {
            EXPECT_EQ(PollOutcome::Kind::Ok, r.rig.Poll485(address).kind) << int(address);
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        WriteAll(fd, text.substr(written));
        ASSERT_EQ(0, ::close(fd));
        ASSERT_EQ("", SetFileAge(path, kSettled)); // shorter than the program's normalised texts: taken once settled
        EXPECT_TRUE(Answers232(r, after)) << ReadFileOrEmpty(path);
        EXPECT_TRUE(r.program->Running()) << r.rig.ErrorLog();
    }
}

// A second [Config] section is said once on standard error, at start, and
// not again when the file is read anew; the first section is answered.
TEST(ConnIni, SecondConfigSectionIsSaidOnce)
{
    ResponderRig rig(g_program);
    const std::string second = "[Config]\nval232_1=beef\n";
    const std::string start = rig.ConnIniText() + second;
    const std::size_t line = std::count(start.begin(), start.begin() + start.rfind(second), '\n') + 1;
    WriteFileText(rig.ConnIniPath(), start);
    const auto program = rig.Start();
    ASSERT_TRUE(rig.WaitHolding(program->pid(), true, 5s) && rig.WaitAnswering(5s)) << rig.ErrorLog();
    std::string text = ReadFileOrEmpty(rig.ConnIniPath());
    text.insert(text.find("[Ports]"), "; read anew\n");
    WriteFileText(rig.ConnIniPath(), text);
    ASSERT_EQ("", SetFileAge(rig.ConnIniPath(), kSettled));
    EXPECT_EQ(PollOutcome::Kind::Ok, rig.Poll232().kind);
    EXPECT_EQ(PollOutcome::Kind::Ok, rig.Poll232().kind);
    EXPECT_EQ("palisor-headless: conn.ini line " + std::to_string(line)
                  + " starts a second [Config] section: its keys are not read, and saves go to the first\n",
              rig.ErrorLog());
}

// What must not be read is refused at start with one sentence and status 2,
// at once: a pipe nobody writes, an endless device, a folder that is not
// there.
TEST(ConnIni, UnusableFilesEndTheStart)
{
    TempFolder folder;
    ASSERT_EQ(0, ::mkfifo((folder.path() + "/fifo").c_str(), 0666));
    const struct {
        std::string config, sentence;
    } cases[] = {
        {"fifo", "fifo is not a regular file"},
        {"/dev/zero", "/dev/zero is not a regular file"},
        {"/missing/dir/conn.ini", "the folder of /missing/dir/conn.ini does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        const std::string log = folder.path() + "/err.txt";
        ::unlink(log.c_str());
        ChildProcess program({g_program, "--config", c.config}, folder.path(), log);
        const auto status = program.WaitExit(5s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << DescribeStatus(*status);
        EXPECT_EQ("palisor-headless: " + c.sentence + "\n", ReadFileOrEmpty(log));
    }
}

// The kernel's rule for links in shared folders, on for the test's life
// where this process may set it.
class ProtectedSymlinks {
public:
    ProtectedSymlinks()
    {
        m_old = ReadFileOrEmpty(kPath);
        if (::geteuid() == 0 && m_old != "1\n") {
            std::ofstream(kPath) << "1\n";
            m_changed = true;
        }
    }
    ~ProtectedSymlinks()
    {
        if (m_changed)
            std::ofstream(kPath) << m_old;
    }
    static bool On() { return ReadFileOrEmpty(kPath) == "1\n"; }

private:
    static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
    std::string m_old;
    bool m_changed = false;
};

constexpr uid_t kSwapper = 65534;

// Another user swaps conn.ini, thousands of times, between a file of theirs
// and a link to a file outside the folder, while the program answers polls
// and rewrites conn.ini. Whatever it writes lands in the file it opened:
// the linked file never gets conn.ini's text; under the kernel's rule for
// links in shared folders (a root-run program in a sticky folder), it is
// never written at all.
TEST(ConnIni, NameSwappedToALinkNeverMisdirectsAWrite)
{
    const bool root = ::geteuid() == 0;
    ProtectedSymlinks rule;
    Running r;
    const std::string folder = r.rig.folder();
    ASSERT_EQ(0, ::chmod(folder.c_str(), root ? 01777 : 0700));
    if (root) { // theirs, as the files they swap in
        ASSERT_EQ(0, ::chown(r.rig.ConnIniPath().c_str(), kSwapper, kSwapper));
    }
    TempFolder elsewhere;
    const std::string victim = elsewhere.path() + "/victim.ini";
    const std::string victimText = "[Victim]\nVICTIM=1\n" + r.rig.ConnIniText();
    WriteFileText(victim, victimText);
    ASSERT_EQ(0, ::chmod(victim.c_str(), 0600));
    ASSERT_EQ("", SetFileAge(victim, kSettled));
    const std::string ownText = "[Mine]\nREGULAR=1\n" + r.rig.ConnIniText();

    constexpr int kSwaps = 3000;
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (root && (::setgid(kSwapper) != 0 || ::setuid(kSwapper) != 0))
            ::_exit(2);
        const std::string conn = folder + "/conn.ini", file = folder + "/swap.reg", link = folder + "/swap.lnk";
        for (int i = 0; i < kSwaps; ++i) {
            ::unlink(file.c_str());
            WriteFileText(file, ownText);
            ASSERT_EQ("", SetFileAge(file, kSettled));
            ::symlink(victim.c_str(), link.c_str());
            if (::rename(file.c_str(), conn.c_str()) != 0 || ::rename(link.c_str(), conn.c_str()) != 0)
                ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    long polls = 0;
    while (::waitpid(swapper, &status, WNOHANG) == 0) {
        polls += r.rig.line232().Exchange(RefPoll232(), kReply232Size, 1s).size() == kReply232Size;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    EXPECT_TRUE(r.program->Running()) << r.rig.ErrorLog();
    const std::string after = ReadFileOrEmpty(victim);
    EXPECT_EQ(std::string::npos, after.find("REGULAR=1")) << after;
    EXPECT_NE(std::string::npos, after.find("VICTIM=1")) << after;
    const bool ruleApplies = root && ProtectedSymlinks::On();
    if (ruleApplies) {
        EXPECT_EQ(victimText, after);
    }
    EXPECT_GT(polls, 0);
    std::printf("%d swaps against %ld polls answered; protected_symlinks %s\n", kSwaps, polls,
                ruleApplies ? "applied" : "not in play (same user, or not settable)");
}

} // namespace

int main(int argc, char** argv)
{
    return RunTestsOnProgram(argc, argv, g_program);
}
