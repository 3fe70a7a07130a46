// Scenario files that are not files: what a FIFO or a device given as a
// scenario or CSV does to the reader.
#include "scenario/scenario.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// What is not a small regular file is refused before a byte is read: a
// FIFO nobody writes would never end, /dev/zero never ends either.
TEST(ScenarioFile, OnlyRegularFilesOfAtMostOneMegabyteAreRead)
{
    TempWorkDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    WriteFileText(dir.path() + "/big.toml", std::string((1 << 20) + 1, '#'));
    WriteFileText(dir.path() + "/csv.toml", "[[value]]\ntarget = \"232:1\"\nshape = \"csv\"\nfile = \"/dev/zero\"\n");
    const struct {
        std::string path, error;
    } cases[] = {
        {fifo, fifo + " is not a regular file: not a scenario"},
        {"/dev/zero", "/dev/zero is not a regular file: not a scenario"},
        {dir.path() + "/big.toml", dir.path() + "/big.toml is larger than 1 MB: not a scenario"},
        {dir.path() + "/none.toml", "cannot read the scenario " + dir.path() + "/none.toml: No such file or directory"},
        {dir.path() + "/csv.toml", dir.path() + "/csv.toml:1: the CSV file: /dev/zero is not a regular file"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(LoadScenario(c.path, error));
        EXPECT_EQ(c.error, error);
    }
}

} // namespace
