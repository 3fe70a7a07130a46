#include "settings/profile_file.h"
#include "settings/file_io.h"
#include "settings/settings.h"
#include "sample_ini.h"
#include "settings/stored_fields.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <csignal>
#include <functional>
#include <filesystem>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct WriteCase {
    const char* name;
    std::string before; // "" with absent = true: no file at all
    bool absent;
    ProfileEntries writes; // each applied as its own WriteSetting
    std::string after;
};

TEST(Settings, WriteRulesTable)
{
    const WriteCase cases[] = {
        {"new file, keys in order of first write", "", true,
         {{"PORT_232", ""}, {"PORT_485", ""}},
         "[Config]\nPORT_232=\nPORT_485=\n"},
        {"existing key rewritten in place", "[Config]\nPORT_232=3\nPORT_485=4\n", false,
         {{"PORT_232", "5"}},
         "[Config]\nPORT_232=5\nPORT_485=4\n"},
        {"case-insensitive names, blanks around them", "[config]\n  port_232 = 3 \nX=1\n", false,
         {{"PORT_232", "7"}},
         "[config]\nPORT_232=7\nX=1\n"},
        {"new key at the end of its section, other section and comments kept",
         "; palisor\n[Config]\nPORT_232=3\n\n[Ports]\nCOM3=/dev/pts/9\n", false,
         {{"val232_1", "01 f4"}},
         "; palisor\n[Config]\nPORT_232=3\nval232_1=01 f4\n\n[Ports]\nCOM3=/dev/pts/9\n"},
        {"section created at the end", "[Ports]\nCOM1=/dev/null\n", false,
         {{"PORT_485", "12"}},
         "[Ports]\nCOM1=/dev/null\n[Config]\nPORT_485=12\n"},
        {"CRLF file keeps CRLF", "[Config]\r\nPORT_232=3\r\n", false,
         {{"PORT_485", "4"}, {"PORT_232", ""}},
         "[Config]\r\nPORT_232=\r\nPORT_485=4\r\n"},
        {"empty file", "", false, {{"val485_Addr1", "0"}}, "[Config]\nval485_Addr1=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        if (!c.absent)
            WriteFileText("conn.ini", c.before);
        for (const auto& [key, value] : c.writes)
            WriteSetting(key, value);
        EXPECT_EQ(c.after, ReadFileOrEmpty("conn.ini"));
    }
}

TEST(Settings, OneReplaceForManyKeysEqualsSeparateWrites)
{
    ProfileEntries entries;
    for (int n = 1; n <= 16; ++n)
        entries.push_back({"val232_" + std::to_string(n), n == 3 ? "01 f4" : "00 00"});
    const std::string before = "[Config]\nval232_3=1f4\nPORT_232=2\n";
    std::string separate, batched;
    {
        TempWorkDir dir;
        WriteFileText("conn.ini", before);
        for (const auto& [k, v] : entries)
            WriteSetting(k, v);
        separate = ReadFileOrEmpty("conn.ini");
    }
    {
        TempWorkDir dir;
        WriteFileText("conn.ini", before);
        WriteSettings(entries);
        batched = ReadFileOrEmpty("conn.ini");
    }
    EXPECT_EQ(separate, batched);
}

void Backdate(const char* path, int seconds = 3600)
{
    struct stat st {};
    ASSERT_EQ(0, ::stat(path, &st));
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - seconds, st.st_mtim.tv_nsec}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path, times, 0));
}

// Others (a person, a script) change the file between our accesses. A save
// writes only the keys whose text it changes, never over a key they changed
// since our read, and never on a file they may be writing right now.
struct OutsideEditCase {
    const char* name;
    std::string outside;  // what they write after our last access
    bool settled;         // their write lies in the past
    std::string after;    // once we saved val232_1=00 02
};

TEST(Settings, SavesKeepWhatOthersWrote)
{
    const std::string ours = "[Config]\nval232_1=00 01\nval232_2=5\n";
    const OutsideEditCase cases[] = {
        {"another key edited", "[Config]\nval232_1=00 01\nval232_2=7\nPORT_232=3\n", true,
         "[Config]\nval232_1=00 02\nval232_2=7\nPORT_232=3\n"},
        {"the same key edited after our read", "[Config]\nval232_1=00 09\nval232_2=5\n", true,
         "[Config]\nval232_1=00 09\nval232_2=5\n"},
        {"emptied, as an in-place save begins", "", false, ""},
        {"half written", "[Config]\nval232_1=00 01\nval2", false, "[Config]\nval232_1=00 01\nval2"},
        {"just rewritten whole", "[Config]\nval232_1=00 01\nval232_2=6\n", false,
         "[Config]\nval232_1=00 01\nval232_2=6\n"},
        {"emptied long ago", "", true, "[Config]\nval232_1=00 02\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        WriteFileText("conn.ini", ours);
        ASSERT_EQ("00 01", ReadSetting("val232_1"));
        ASSERT_EQ("5", ReadSetting("val232_2"));
        WriteFileText("conn.ini", c.outside);
        if (c.settled)
            Backdate("conn.ini");
        EXPECT_TRUE(WriteSettings({{"val232_1", "00 02"}, {"val232_2", "5"}}));
        EXPECT_EQ(c.after, ReadFileOrEmpty("conn.ini"));
    }
}

// A save put off because the file was being written (or was just renamed
// away) waits, and is made once the file has settled: by the next save or
// on its own. An unchanged text is never written again, so a file deleted by
// its user stays deleted until a value changes.
TEST(Settings, PutOffSaveIsMadeLater)
{
    TempWorkDir dir;
    WriteFileText("conn.ini", "[Config]\nval232_1=1\n");
    ASSERT_EQ("1", ReadSetting("val232_1"));
    WriteFileText("conn.ini", "[Config]\nval232_1=1\nPORT_232=3\n");
    EXPECT_EQ(SaveOutcome::PutOff, SaveSettingsNow({{"val232_1", "00 01"}}));
    EXPECT_TRUE(HasWaitingSettings());
    EXPECT_EQ("[Config]\nval232_1=1\nPORT_232=3\n", ReadFileOrEmpty("conn.ini"));
    Backdate("conn.ini");
    EXPECT_EQ(SaveOutcome::Saved, SaveSettingsNow({{"val232_1", "00 01"}}));
    EXPECT_EQ("[Config]\nval232_1=00 01\nPORT_232=3\n", ReadFileOrEmpty("conn.ini"));
    ::unlink("conn.ini");
    EXPECT_EQ(SaveOutcome::Saved, SaveSettingsNow({{"val232_1", "00 01"}}));
    EXPECT_FALSE(std::filesystem::exists("conn.ini"));
    EXPECT_EQ(SaveOutcome::PutOff, SaveSettingsNow({{"val232_1", "00 02"}}));
    EXPECT_FALSE(std::filesystem::exists("conn.ini"));
    Backdate(".");
    EXPECT_EQ(SaveOutcome::Saved, SaveWaitingSettings());
    EXPECT_FALSE(HasWaitingSettings());
    EXPECT_EQ("[Config]\nval232_1=00 02\n", ReadFileOrEmpty("conn.ini"));
}

// Notepad's "UTF-8 with BOM": the mark is not part of the first line, and
// a write keeps it.
TEST(Settings, ByteOrderMarkIsReadAndKept)
{
    TempWorkDir dir;
    WriteFileText("conn.ini", "\xEF\xBB\xBF[Config]\r\nPORT_232=3\r\n");
    EXPECT_EQ("3", ReadSetting("PORT_232"));
    EXPECT_TRUE(WriteSetting("PORT_485", "4"));
    EXPECT_EQ("\xEF\xBB\xBF[Config]\r\nPORT_232=3\r\nPORT_485=4\r\n", ReadFileOrEmpty("conn.ini"));
}

// Stray CRs are text: whatever was read is written back so that it reads
// the same again (the fuzzer's finding: "X=1\r\r" at the end of an LF file).
TEST(Settings, WrittenTextReadsBackTheSame)
{
    for (const std::string text : {"[Config]\nX=1\r\r", "[Config]\nX=1\r\nY=2\n", "[Config]\r\nX=1\r\r\n",
                                   "\r\n\r", "[A]\rB=1\n"}) {
        const std::string once = ProfileText(text).Serialize();
        EXPECT_EQ(once, ProfileText(once).Serialize());
    }
    EXPECT_EQ("[Config]\nX=1\r\nY=2\n", ProfileText("[Config]\nX=1\r\nY=2").Serialize());
}

// What is not a small regular file is refused without waiting on it: a
// pipe nobody writes, an endless device, a file over 1 MB. It reads as
// empty and is never written.
TEST(Settings, OnlySmallRegularFilesAreUsed)
{
    TempWorkDir dir;
    ASSERT_EQ(0, ::mkfifo("fifo", 0666));
    WriteFileText("big", "[Config]\nPORT_232=3\n" + std::string(kMaxSettingsFileBytes, ';'));
    const struct {
        const char* target;
        std::string sentence;
    } cases[] = {
        {"fifo", "conn.ini is not a regular file"},
        {"/dev/zero", "conn.ini is not a regular file"},
        {".", "conn.ini is not a regular file"},
        {"big", "conn.ini is larger than 1 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ::unlink("conn.ini");
        ASSERT_EQ(0, ::symlink(c.target, "conn.ini"));
        EXPECT_EQ(c.sentence, SettingsFileRefusal());
        EXPECT_EQ("", ReadSetting("PORT_232"));
        EXPECT_FALSE(WriteSetting("PORT_232", "9"));
        EXPECT_FALSE(WriteSetting("PORT_232", "8"));
    }
    EXPECT_EQ(kMaxSettingsFileBytes + 20, std::filesystem::file_size("big"));
}

// The sample shipped with the program holds every key the program writes,
// so a save never appends one; [Ports] comes last, so what a user adds
// under it never puts [Config] keys into another section.
TEST(Settings, SampleFileTakesEverySaveInPlace)
{
    const std::string sample(reinterpret_cast<const char*>(kSampleIni), sizeof kSampleIni);
    ProfileText text(sample);
    std::vector<std::string> keys = {"PORT_232", "PORT_485"};
    for (const StoredField& f : StoredFieldTable())
        keys.push_back(f.key);
    for (const std::string& key : keys)
        text.Set(kSettingsSection, key, "1");
    const std::string saved = text.Serialize();
    EXPECT_EQ(std::count(sample.begin(), sample.end(), '\n'), std::count(saved.begin(), saved.end(), '\n'));
    const ProfileText edited(saved + "COM3=/dev/ttyUSB0\n[Extra]\nX=1\n");
    for (const std::string& key : keys)
        EXPECT_EQ("1", edited.Get(kSettingsSection, key)) << key;
    EXPECT_EQ("/dev/ttyUSB0", edited.Get("Ports", "COM3"));
}

TEST(Settings, ReadRules)
{
    TempWorkDir dir;
    EXPECT_EQ("", ReadSetting("PORT_232")); // no file
    const std::string longValue(150, 'a');
    WriteFileText("conn.ini", "[Other]\nPORT_232=9\n[Config]\r\nPORT_232 =  3  \r\nval232_1=" + longValue +
                                  "\r\nval232_2=\r\nPORT_232=4\r\n");
    EXPECT_EQ("3", ReadSetting("port_232"));       // first in its own section, trimmed
    EXPECT_EQ(std::string(99, 'a'), ReadSetting("val232_1"));
    EXPECT_EQ("", ReadSetting("val232_2"));
    EXPECT_EQ("", ReadSetting("val232_5"));        // absent key
    EXPECT_EQ(longValue, ReadProfileString("conn.ini", "Config", "val232_1")); // no cut below
    const char withNul[] = "[Config]\nPORT_232=3\0junk\nPORT_485= \0 4\n";
    WriteFileText("conn.ini", std::string(withNul, sizeof withNul - 1));
    EXPECT_EQ("3", ReadSetting("PORT_232"));       // a value ends at its first NUL
    EXPECT_EQ("", ReadSetting("PORT_485"));
}

// A second [Config] section is said, in one sentence naming its line; what
// is read and where saves go stay as they were: the first section.
TEST(Settings, SecondConfigSectionIsSaid)
{
    const struct {
        std::string text;
        std::string warning;
    } cases[] = {
        {"[Config]\nval232_1=1\n[Ports]\nCOM3=/dev/null\n", ""},
        {"[Ports]\n[Config]\nval232_1=1\n", ""},
        {"[Config]\nval232_1=1\n[Ports]\n [config] \nval232_1=2\nval232_2=3\n",
         "conn.ini line 4 starts a second [Config] section: its keys are not read, and saves go to the first"},
        {"\xEF\xBB\xBF[Config]\r\n[CONFIG]\r\nval232_2=3\r\n",
         "conn.ini line 2 starts a second [Config] section: its keys are not read, and saves go to the first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempWorkDir dir;
        WriteFileText("conn.ini", c.text);
        EXPECT_EQ(c.warning, SettingsFileWarning());
    }
    TempWorkDir dir;
    WriteFileText("conn.ini", cases[2].text);
    EXPECT_EQ("1", ReadSetting("val232_1"));
    EXPECT_EQ("", ReadSetting("val232_2"));
    EXPECT_TRUE(WriteSettings({{"val232_1", "00 01"}, {"val232_2", "00 03"}}));
    EXPECT_EQ("[Config]\nval232_1=00 01\nval232_2=00 03\n[Ports]\n [config] \nval232_1=2\nval232_2=3\n",
              ReadFileOrEmpty("conn.ini"));
}

// A write that fails half-way (here: the file size limit) must leave the old
// file whole and no temporary file behind.
TEST(Settings, FailedWriteLeavesOldFileWhole)
{
    TempWorkDir dir;
    const std::string before = "[Config]\nPORT_232=3\n";
    WriteFileText("conn.ini", before);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        WriteSetting("val232_1", std::string(500, 'f'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_EQ(before, ReadFileOrEmpty("conn.ini"));
    EXPECT_FALSE(WriteWholeFile("no-such-folder/conn.ini", "x"));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator("."))
        entries += e.path().filename() != "conn.ini";
    EXPECT_EQ(0, entries);
}

// A folder that is gone: the write fails and says so, reads still work.
TEST(Settings, WriteIntoAGoneFolderFails)
{
    TempWorkDir dir;
    ASSERT_EQ(0, ::rmdir(dir.path().c_str()));
    EXPECT_FALSE(WriteSetting("PORT_232", "3"));
    EXPECT_EQ("", ReadSetting("PORT_232"));
}

// A file that exists but cannot be read must not be replaced by one holding
// only the new key. Runs as an unprivileged user, since root reads anything.
TEST(Settings, UnreadableFileIsNeverReplaced)
{
    TempWorkDir dir;
    const std::string before = "[Config]\nPORT_232=3\n";
    WriteFileText("conn.ini", before);
    ::chmod("conn.ini", 0200);
    ::chmod(".", 0777);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            ::_exit(2);
        WriteSetting("PORT_485", "4");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::chmod("conn.ini", 0600); // readable again, for the check, whoever runs it
    EXPECT_EQ(before, ReadFileOrEmpty("conn.ini"));
}

// The file's identity survives our writes, as with a profile write: each case
// prepares the folder as root, then an unprivileged process (root would
// bypass the permissions) writes one key.
struct IdentityCase {
    const char* name;
    std::function<void()> prepare; // in the working folder, as root
    mode_t umask;
    bool written;                  // what WriteSetting answers
    std::function<void()> check;   // as root, after the write
};

constexpr uid_t kWriter = 65534;
constexpr uid_t kOtherUser = 65533;
const std::string kBefore = "[Config]\nPORT_232=3\n";
const std::string kAfter = "[Config]\nPORT_232=5\n";

struct stat StatOf(const char* path)
{
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path, &st)) << path;
    return st;
}

// Writes "conn.ini" with `mode`, owned by `owner`.
void MakeFile(const char* path, mode_t mode, uid_t owner)
{
    WriteFileText(path, kBefore);
    ASSERT_EQ(0, ::chown(path, owner, owner));
    ASSERT_EQ(0, ::chmod(path, mode));
}

int WriteAsUnprivileged(mode_t mask)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::umask(mask);
        if (::setgid(kWriter) != 0 || ::setuid(kWriter) != 0)
            ::_exit(2);
        ::_exit(WriteSetting("PORT_232", "5") ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Settings, WritesFollowTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to prepare files of other users";
    const IdentityCase cases[] = {
        {"read-only file is not changed", [] { MakeFile("conn.ini", 0444, kWriter); }, 022, false,
         [] { EXPECT_EQ(kBefore, ReadFileOrEmpty("conn.ini")); }},
        {"another user's file keeps its owner", [] { MakeFile("conn.ini", 0666, kOtherUser); }, 022, true,
         [] {
             EXPECT_EQ(kAfter, ReadFileOrEmpty("conn.ini"));
             EXPECT_EQ(kOtherUser, StatOf("conn.ini").st_uid);
             EXPECT_EQ(0666u, StatOf("conn.ini").st_mode & 07777);
         }},
        {"a link is followed and stays a link",
         [] {
             ASSERT_EQ(0, ::mkdir("real", 0777));
             MakeFile("real/conn.ini", 0644, kWriter);
             ASSERT_EQ(0, ::symlink("real/conn.ini", "conn.ini"));
         },
         022, true,
         [] {
             EXPECT_TRUE(S_ISLNK(StatOf("conn.ini").st_mode));
             EXPECT_EQ(kAfter, ReadFileOrEmpty("real/conn.ini"));
         }},
        {"writable file in a closed folder is rewritten in place",
         [] {
             MakeFile("conn.ini", 0666, 0);
             ASSERT_EQ(0, ::chmod(".", 0555));
         },
         022, true, [] { EXPECT_EQ(kAfter, ReadFileOrEmpty("conn.ini")); }},
        {"mode of an own file is kept", [] { MakeFile("conn.ini", 0600, kWriter); }, 022, true,
         [] { EXPECT_EQ(0600u, StatOf("conn.ini").st_mode & 07777); }},
        {"new file: 0666 less the umask", [] {}, 027, true,
         [] {
             EXPECT_EQ("[Config]\nPORT_232=5\n", ReadFileOrEmpty("conn.ini"));
             EXPECT_EQ(0640u, StatOf("conn.ini").st_mode & 07777);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        ASSERT_EQ(0, ::chmod(".", 0777));
        c.prepare();
        EXPECT_EQ(c.written ? 0 : 1, WriteAsUnprivileged(c.umask));
        c.check();
        ::chmod(".", 0777);
        for (const auto& e : std::filesystem::directory_iterator("."))
            EXPECT_EQ(std::string::npos, e.path().filename().string().find(".palisor-")) << e.path();
    }
}

// Runs `step` in a child process, as an ordinary user when this is root
// (root may write into any folder); its exit status, or -1.
int InChildAsUser(const std::function<int()>& step)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(kWriter) != 0 || ::setuid(kWriter) != 0))
            ::_exit(100);
        ::_exit(step());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// conn.ini writable in a folder that is not: each save is rewritten in place.
class InPlaceFolder {
public:
    explicit InPlaceFolder(const std::string& text)
    {
        WriteFileText("conn.ini", text);
        EXPECT_EQ(0, ::chmod("conn.ini", 0666));
        EXPECT_EQ(0, ::chmod(".", 0555));
    }
    ~InPlaceFolder() { ::chmod(".", 0777); }

private:
    TempWorkDir m_dir; // first in, last out
};

std::string Val232(const std::string& value)
{
    return "[Config]\nval232_1=" + value + "\n";
}

// A save in place never shortens the file: shorter texts are padded with
// blanks that a read drops and the next save takes back, so the file never
// grows past its longest text.
TEST(Settings, InPlaceSavesKeepTheLengthAndReadBack)
{
    const std::string longest(40, 'a');
    InPlaceFolder folder(Val232(longest));
    const std::size_t size = Val232(longest).size();
    const std::string values[] = {"1", std::string(40, 'b'), "12", std::string(30, 'c'), std::string(40, 'd')};
    EXPECT_EQ(0, InChildAsUser([&] {
        int step = 0;
        for (const std::string& value : values) {
            ++step;
            if (!WriteSetting("val232_1", value) || ReadSetting("val232_1") != value
                || std::filesystem::file_size("conn.ini") != size)
                return step;
            if (value.size() == longest.size() && ReadFileOrEmpty("conn.ini") != Val232(value))
                return 10 + step; // the pad was taken back
            if (ProfileText(ReadFileOrEmpty("conn.ini")).Serialize() != Val232(value))
                return 20 + step;
        }
        return 0;
    }));
    EXPECT_TRUE(std::filesystem::exists("conn.ini"));
}

// A run killed at any moment of its saves in place leaves one whole save:
// never the new text followed by the rest of a longer old one.
TEST(Settings, KillDuringInPlaceSavesLeavesOneWholeSave)
{
    const std::string longText = Val232(std::string(60, 'f')), shortText = Val232("1");
    InPlaceFolder folder(longText);
    constexpr int kRounds = 100;
    int mixed = 0;
    for (int round = 0; round < kRounds && mixed == 0; ++round) {
        WriteFileText("conn.ini", round % 2 ? shortText : longText);
        const std::string start = ReadFileOrEmpty("conn.ini");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && (::setgid(kWriter) != 0 || ::setuid(kWriter) != 0))
                ::_exit(100);
            for (long i = 0;; ++i)
                WriteSetting("val232_1", i % 2 ? "1" : std::string(60, 'f'));
        }
        // Killed once its saves are under way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ReadFileOrEmpty("conn.ini") == start && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string after = ProfileText(ReadFileOrEmpty("conn.ini")).Serialize();
        if (after != longText && after != shortText) {
            ++mixed;
            ADD_FAILURE() << "round " << round << " left: " << after;
        }
    }
}

// The id of a process that has ended.
pid_t DeadPid()
{
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    return dead;
}

TEST(Settings, StaleTemporariesOfDeadRunsAreRemoved)
{
    TempWorkDir dir;
    const pid_t dead = DeadPid();
    const std::string stale = ".conn.ini.palisor-" + std::to_string(dead) + ".tmp";
    const std::string live = ".conn.ini.palisor-1.tmp"; // init never ends
    const std::string other = ".other.palisor-" + std::to_string(dead) + ".tmp";
    for (const std::string& name : {stale, live, other})
        WriteFileText(name, "");
    ASSERT_EQ(0, ::symlink("victim", (".conn.ini.palisor-" + std::to_string(dead + 1) + ".tmp").c_str()));
    WriteFileText("victim", "kept");
    RemoveStaleTemporaries("conn.ini");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::is_symlink(".conn.ini.palisor-" + std::to_string(dead + 1) + ".tmp"));
    EXPECT_EQ("kept", ReadFileOrEmpty("victim"));
}

// In a shared folder (/tmp), the name of a dead run's temporary may belong
// to another user's file: only our own are ours to remove.
TEST(Settings, OtherUsersTemporariesAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's file";
    TempWorkDir dir;
    const pid_t dead = DeadPid();
    const std::string theirs = ".conn.ini.palisor-" + std::to_string(dead) + ".tmp";
    WriteFileText(theirs, "theirs");
    ASSERT_EQ(0, ::chown(theirs.c_str(), kOtherUser, kOtherUser));
    RemoveStaleTemporaries("conn.ini"); // as root, who could remove it
    EXPECT_EQ("theirs", ReadFileOrEmpty(theirs));
}

} // namespace
