/*
 * Runs backup commands through the command line program and checks the exit status and the printed
 * text. Each test writes source files and job files into a temporary home, then starts the program
 * with that home. What one run leaves there is what the next run of the same test finds, so the
 * order of runs within a test matters, while separate tests share nothing through their homes.
 */
#include "cli_runner.h"
#include "job/job_options.h"
#include "temp_dir.h"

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

// Writes the job file at once and returns its path, so a call can stand inside a command string.
// The path of home must end in a slash, as "src/" is joined straight to it, and options must bring
// its own line ends.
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
    // Same home as the first run, so its tape set is there to append to.
    CliRun append =
        Reelkeep(home, "backup '" + Job(home, "append.job", "Short Protocoll=0\nAppend=1\n") + "'");
    EXPECT_EQ(append.status, 0) << append.output;
    // The inserted tape's description was read, so the run appended behind the first.
    EXPECT_TRUE(Has(append, "Move Tape to End of Data")) << append.output;
}

// Under cron: --quiet leaves out the line per file, not the summary, and standard output and
// standard error in one pipe keep the order in which the lines were written.
TEST(BackupCommand, QuietRunIntoOnePipeKeepsErrorsAndSummaryInOrder) {
    TempDir home;
    ::mkdir((home / "src").c_str(), 0700);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        WriteFile(home / ("src/" + std::string(name)), name);
    // Path1 names a file that is never created: the run saves the other three and still ends with
    // status 3.
    const std::string job = home / "cron.job";
    WriteFile(job, "[Backup_files]\nPath0=" + home.path() + "src/\nPath1=" + home.path() +
                       "missing.txt\n[Options]\nShort Protocoll=0\n");
    for (const bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "--quiet" : "not quiet");
        CliRun run =
            Reelkeep(home, std::string(quiet ? "--quiet " : "") + "--yes backup '" + job + "'");
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_EQ(Has(run, "Processing :"), !quiet) << run.output;
        EXPECT_EQ(Has(run, home / "src/a.txt"), !quiet) << run.output;
        // A text that is missing gives npos, the largest value. With notSaved known to be found,
        // the chain of comparisons below therefore also proves that the other three texts are
        // there.
        const std::size_t started = run.output.find("Backup startet at: ");
        const std::size_t skipped = run.output.find("Skipped: " + home / "missing.txt");
        const std::size_t summary = run.output.find("4 Files proceded."); // with the catalog;
        const std::size_t notSaved = run.output.find("Not every file was saved");
        ASSERT_NE(notSaved, std::string::npos) << run.output;
        EXPECT_LT(started, skipped) << run.output;
        EXPECT_LT(skipped, summary) << run.output;
        EXPECT_LT(summary, notSaved) << run.output;
    }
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
    // The job files of all cases were written when the table was built; the cases run in order in
    // one home.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this case needs a freshly formatted tape. It is picked by its name, so the text
        // here must match the table.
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
