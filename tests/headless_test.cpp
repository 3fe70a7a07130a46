// The window-free program's own parts: its UI token and task queue, its
// command line and its check of conn.ini. The program as a whole is polled
// end to end by e2e_mbpoll.sh.
#include "headless/options.h"
#include "headless/settings_watch.h"
#include "headless/ui_task_queue.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <thread>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// The holder thread parks inside RunHere, so the main thread can watch TryRunHere refuse: it
// returns false and leaves the task unrun.
TEST(UiTaskQueue, OneHolderOfUiWorkAtATime)
{
    UiTaskQueue ui;
    std::mutex m;
    std::condition_variable cv;
    // Both flags are read and written only under m. holding tells the main thread that the UI work
    // has begun, and release lets it end.
    bool holding = false, release = false;
    std::thread holder([&] {
        ui.RunHere([&] {
            std::unique_lock<std::mutex> lock(m);
            holding = true;
            cv.notify_all();
            // The wait gives up m while it sleeps, so the main thread can read holding, but the UI
            // work stays in progress because this lambda has not returned.
            cv.wait(lock, [&] { return release; });
        });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return holding; }));
    }
    bool ran = false;
    EXPECT_FALSE(ui.TryRunHere([&] { ran = true; })); // taken: the caller must post
    EXPECT_FALSE(ran);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // After the join RunHere has surely returned; without it the next TryRunHere could still find
    // the holder inside.
    holder.join();

    // Free now; and inside UI work, more UI work runs at once, in order.
    std::vector<int> order;
    // Nothing calls Run on this queue, so a nested RunOrPost that posted its task would leave 2
    // out of the list.
    EXPECT_TRUE(ui.TryRunHere([&] {
        order.push_back(1);
        ui.RunOrPost([&] { order.push_back(2); });
        EXPECT_TRUE(ui.TryRunHere([&] { order.push_back(3); }));
    }));
    EXPECT_EQ((std::vector<int> {1, 2, 3}), order);
}

TEST(UiTaskQueue, PostedAndDelayedTasksRunInTimeOrder)
{
    UiTaskQueue ui;
    std::vector<int> order;
    // The tasks are queued in the reverse of their due order, 60 ms, 30 ms, then at once, so 1, 2,
    // 3 can come only from their times. Stop sits in the latest one, so the other two get their
    // turn first.
    ui.PostLater(60ms, [&] {
        order.push_back(3);
        ui.Stop();
    });
    ui.PostLater(30ms, [&] { order.push_back(2); });
    ui.RunOrPost([&] { order.push_back(1); }); // not UI work here: posted
    EXPECT_TRUE(order.empty());
    ui.Run();
    EXPECT_EQ((std::vector<int> {1, 2, 3}), order);
}

struct OptionsCase {
    std::vector<const char*> args;
    bool help, version, keepGoing;
    std::string config;
    bool error;
};

TEST(HeadlessOptions, CommandLineTable)
{
    const OptionsCase cases[] = {
        {{}, false, false, false, "", false},
        {{"--help"}, true, false, false, "", false},
        {{"--version"}, false, true, false, "", false},
        {{"--keep-going", "--config", "a/conn.ini"}, false, false, true, "a/conn.ini", false},
        {{"--config=b.ini"}, false, false, false, "b.ini", false},
        {{"--config"}, false, false, false, "", true},
        {{"-x"}, false, false, false, "", true},
    };
    for (const auto& c : cases) {
        // The parser must only read these strings, since they are literals behind the const_cast.
        // It must also go by argc, as no null pointer follows the last argument.
        std::vector<char*> argv {const_cast<char*>("palisor-headless")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        const HeadlessOptions o = ParseHeadlessOptions(static_cast<int>(argv.size()), argv.data());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "none");
        EXPECT_EQ(c.help, o.help);
        EXPECT_EQ(c.version, o.version);
        EXPECT_EQ(c.keepGoing, o.keepGoing);
        EXPECT_EQ(c.config, o.configPath);
        // Only the presence of a message is compared, so its wording can change without touching
        // the table.
        EXPECT_EQ(c.error, !o.error.empty());
    }
}

TEST(HeadlessSettings, CheckTellsWhatIsWrong)
{
    TempWorkDir dir;
    EXPECT_FALSE(CheckSettingsFile("conn.ini")); // absent: all empty, usable
    EXPECT_EQ("the folder of missing/dir/conn.ini does not exist", CheckSettingsFile("missing/dir/conn.ini"));
    // An empty problem means the file is usable. The first text mixes both line endings, a blank
    // line, an indented comment and an empty value. The last is one byte over the limit and all
    // semicolons, a single comment line, so only its size can be at fault.
    const struct {
        std::string text;
        std::optional<std::string> problem;
    } cases[] = {
        {"; comment\n[Config]\r\nPORT_232=3\n\n  # note\nval232_1=\n", std::nullopt},
        {"\xEF\xBB\xBF[Config]\r\nPORT_232=3\r\n", std::nullopt}, // Notepad's UTF-8
        {"[Config]\nPORT_232=3\nthis is not ini\n", "conn.ini line 3 is neither a [section], a key=value nor a comment"},
        {std::string(kMaxSettingsFileBytes + 1, ';'), "conn.ini is larger than 1 MB"},
    };
    for (const auto& c : cases) {
        WriteFileText("conn.ini", c.text);
        // The cut to 40 characters keeps the oversized text from flooding a failure message.
        EXPECT_EQ(c.problem, CheckSettingsFile("conn.ini")) << c.text.substr(0, 40);
    }
}


// What a look at conn.ini takes after the watch took a settled file with
// two fields: a reading caught half-way through someone's save never.
TEST(HeadlessSettings, WatchTakesOnlyWholeReadings)
{
    // The lengths matter. base has 31 bytes and longer has 38, so longer without its last byte, at
    // 37, still exceeds base and only the missing line end gives it away. The row with a field
    // gone has 36 bytes and a proper end, so there only the lost val232_2 counts. The shorter row
    // keeps both fields and its line end but has 29 bytes.
    const std::string base = "[Config]\nval232_1=1\nval232_2=2\n";
    const std::string longer = "; note\n[Config]\nval232_1=3\nval232_2=4\n";
    const struct {
        const char* name;
        std::optional<std::string> text;
        long age; // of the file; 0: the file left as it was
        bool taken;
    } cases[] = {
        {"unchanged", base, 0, false},
        {"settled edit", "[Config]\nval232_1=9\nval232_2=2\n", kSettled, true},
        {"just written, whole", "[Config]\nval232_1=7\nval232_2=22\n", kJustWritten, true},
        {"just written, padded in place", base + "   ", kJustWritten, true},
        {"just written, shorter", "[Config]\nval232_1=\nval232_2=\n", kJustWritten, false},
        {"just emptied", "", kJustWritten, false},
        {"just written, last line cut", longer.substr(0, longer.size() - 1), kJustWritten, false},
        {"just written, a field gone", "; a longer note\n[Config]\nval232_1=3\n", kJustWritten, false},
        {"settled, shorter", "[Config]\nval232_1=1\n", kSettled, true},
        {"settled, empty", "", kSettled, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        WriteFileText("conn.ini", base);
        ASSERT_EQ("", SetFileAge("conn.ini", 2 * kSettled)); // no stamp of the case's file can match it
        SettingsWatch watch;
        // This sets the reading that later looks are measured against, so it must come before the
        // case replaces the file.
        watch.Took(ReadFileText("conn.ini"));
        if (c.age != 0) {
            ::unlink("conn.ini");
            if (c.text)
                WriteFileText("conn.ini", *c.text);
            // The age is set after the write, because writing stamps the file with the current
            // time.
            ASSERT_EQ("", SetFileAge("conn.ini", c.age));
        }
        const auto read = watch.Look();
        // A settled empty file must give a reading whose text is empty, so has_value decides, not
        // the text.
        EXPECT_EQ(c.taken, read.has_value());
        if (read) {
            EXPECT_EQ(c.text.value_or(""), read->text);
        }
        if (read && c.age == kSettled) {
            EXPECT_FALSE(watch.Look()) << "a settled file is taken once";
        }
    }
}

} // namespace
