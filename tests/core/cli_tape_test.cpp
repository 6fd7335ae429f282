/*
 * Runs the reelkeep command line again and again against virtual tape drives and checks the exit
 * status and the printed text of each run. The runs of a test share a temporary home directory,
 * and the drive on disk carries the loaded cartridge, its protection and the tape position from
 * one run to the next. The steps within a test therefore depend on their order.
 */
#include "cli_runner.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace reelkeep {
namespace {

using test::TempDir;

using test::CliRun;
using test::Has;

CliRun Reelkeep(const TempDir& home, const std::string& arguments) {
    return test::RunReelkeep(home.path(), arguments);
}

TEST(CommandLine, NewcomerListsTheMagazineFormatsAndReadsInfo) {
    TempDir home;
    CliRun list = Reelkeep(home, "vtape list");
    ASSERT_EQ(list.status, 0) << list.output;
    // The star marks the loaded cartridge: a fresh home already has tape1 in the drive, with no
    // load command before.
    EXPECT_TRUE(Has(list, "* tape1")) << list.output;
    EXPECT_TRUE(Has(list, "  tape8")) << list.output;

    CliRun format = Reelkeep(home, "tape format");
    EXPECT_EQ(format.status, 0) << format.output;
    EXPECT_TRUE(Has(format, "Tape Formated"));
    list = Reelkeep(home, "vtape list");
    EXPECT_TRUE(Has(list, "Empty Tape from: ")) << list.output;

    CliRun info = Reelkeep(home, "tape info");
    EXPECT_EQ(info.status, 0) << info.output;
    // Without --tape the drive is vtape/ below the home directory.
    EXPECT_TRUE(Has(info, home.path() + "vtape/ (cartridge tape1)")) << info.output;
    EXPECT_TRUE(Has(info, "WriteProtected         Off"));

    CliRun tell = Reelkeep(home, "tape tell");
    EXPECT_TRUE(Has(tell, "Tape at Block: 1")) << tell.output; // the position outlives the process
}

TEST(CommandLine, FailuresGiveANonZeroExitStatus) {
    TempDir home;
    const struct {
        const char* arguments;
        const char* text;
    } cases[] = {
        {"tape seek abc", "'abc' is not a valid integer value"},
        {"--tape /nonexistent/drive tape rewind", "No tape drive at /nonexistent/drive"},
        {"vtape load nosuch", "No cartridge named nosuch"},
        {"vtape create ../escape", "Invalid cartridge name"},
        {"tape", "A subcommand is required"},
    };
    // The text ties each failure to its cause, since a non-zero status alone would also pass for
    // an unrelated error.
    for (const auto& c : cases) {
        CliRun run = Reelkeep(home, c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_TRUE(Has(run, c.text)) << c.arguments << ": " << run.output;
    }
}

TEST(CommandLine, CartridgesCanBeCreatedProtectedAndChanged) {
    TempDir home;
    TempDir drive;
    const std::string tape = "--tape '" + drive.path() + "d' ";
    // 3276800 bytes are 100 blocks of 32768, so the zero fill below ends at block 100, and 3.125
    // MB is printed as 3 MB.
    ASSERT_EQ(Reelkeep(home, tape + "vtape create small --capacity 3276800").status, 0);
    ASSERT_EQ(Reelkeep(home, tape + "vtape load small").status, 0);
    ASSERT_EQ(Reelkeep(home, tape + "vtape protect small on").status, 0);
    // Protection must make the format fail, and it has to be lifted again before the zero fill can
    // write.
    CliRun format = Reelkeep(home, tape + "tape format");
    EXPECT_NE(format.status, 0);
    EXPECT_TRUE(Has(format, "Tape Error")) << format.output;
    ASSERT_EQ(Reelkeep(home, tape + "vtape protect small off").status, 0);
    CliRun fill = Reelkeep(home, tape + "tape zerofill");
    EXPECT_EQ(fill.status, 0) << fill.output; // ended by the end of the tape
    // Its answer is where it ended, not the error that ends every zero fill.
    EXPECT_EQ(fill.output, "Tape at Block Nr. 100-> 3 MB\n");
    CliRun list = Reelkeep(home, tape + "vtape list");
    EXPECT_TRUE(Has(list, "* small")) << list.output;
    EXPECT_TRUE(Has(list, "3276800        100")) << list.output;
    CliRun eject = Reelkeep(home, tape + "tape eject");
    EXPECT_EQ(eject.status, 0) << eject.output;
    // Ejecting small puts tape1 back in the drive, though this test never created or loaded it.
    EXPECT_TRUE(Has(Reelkeep(home, tape + "vtape list"), "* tape1"));
}

} // namespace
} // namespace reelkeep
