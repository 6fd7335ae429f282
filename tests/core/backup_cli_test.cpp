#include "cli_runner.h"
#include "temp_dir.h"
#include "job/job_options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace reelkeep {
namespace {

using test::TempDir;
using test::WriteFile;

using test::CliRun;
using test::Has;

CliRun Reelkeep(const TempDir& home, const std::string& arguments) {
    return test::RunReelkeep(home.path(), arguments);
}

std::string Job(const TempDir& home, const std::string& name, const std::string& options) {
    const std::string path = home / name;
    WriteFile(path, "[Backup_files]\nPath0=" + home.path() + "src/\n[Options]\n" + options);
    return path;
}

TEST(BackupCommand, RunsTheJobAndAppendsToItsSet) {
    TempDir home;
    ::mkdir((home / "src").c_str(), 0700);
    WriteFile(home / "src/a.txt", "first");
    CliRun first = Reelkeep(home, "backup '" + Job(home, "first.job", "Short Protocoll=0\n") + "'");
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(Has(first, "Backup finished at: ")) << first.output;

    WriteFile(home / "src/b.txt", "second");
    CliRun append =
        Reelkeep(home, "backup '" + Job(home, "append.job", "Short Protocoll=0\nAppend=1\n") + "'");
    EXPECT_EQ(append.status, 0) << append.output;
    // The inserted tape's description was read, so the run appended behind the first.
    EXPECT_TRUE(Has(append, "Move Tape to End of Data")) << append.output;
}

TEST(BackupCommand, FailuresAndUnansweredPromptsGiveANonZeroStatus) {
    TempDir home;
    ::mkdir((home / "src").c_str(), 0700);
    WriteFile(home / "src/a.txt", "data");
    const struct {
        const char* name;
        std::string arguments;
        const char* text;
    } cases[] = {
        {"missing job file", "backup '" + home.path() + "nosuch.job'", "does not exist"},
        {"before-command missing",
         "backup '" + Job(home, "before.job", "Do before Backup=nosuch-cmd\n") + "'",
         "Error in before Backup Parameter"},
        // A formatted tape has a description but no catalog: the request for the last tape
        // of the set goes once round the magazine and ends.
        {"append without a catalog", "backup '" + Job(home, "append.job", "Append=1\n") + "'",
         "No tape with the catalog of the tape set was found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "append without a catalog") {
            ASSERT_EQ(Reelkeep(home, "vtape load tape1").status, 0);
            ASSERT_EQ(Reelkeep(home, "tape format").status, 0);
        }
        CliRun run = Reelkeep(home, c.arguments);
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_TRUE(Has(run, c.text)) << run.output;
    }
}

} // namespace
} // namespace reelkeep
