#include "cli_runner.h"
#include "tape/virtual_drive.h"
#include "tape_stream_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace reelkeep {
namespace {

using test::CliRun;
using test::Has;
using test::LinesOf;
using test::Pattern;
using test::ReadFile;
using test::TempDir;

// A virtual drive that warns at block 5 of every cartridge and reports no capacity: each tape
// takes data blocks 1 to 4, so the backup below (about ten blocks) fills three tapes, and the
// command line reads the set back: its catalog, a restore with the warning still set, and
// restores of the same cartridges on a drive that knows their capacity.
TEST(TapeSetAtEarlyWarning, ThreeTapesWrittenWithoutCapacityReadBackEitherWay) {
    TempDir home;
    const std::string source = home / "src/";
    std::filesystem::create_directories(source + "sub");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "alpha\n"},
        {"big1.bin", Pattern(4 * 32768 + 77, 1)},
        {"big2.bin", Pattern(4 * 32768 + 5, 2)},
        {"sub/c.bin", Pattern(2 * 32768 - 4000, 3)},
    };
    std::vector<std::string> names;
    for (const auto& [name, data] : files) {
        test::WriteFile(source + name, data);
        names.push_back(source + name);
    }
    std::sort(names.begin(), names.end());

    VirtualDrive drive(home / "vtape/");
    drive.EnsureCreated();
    VirtualDriveSettings settings = drive.ReadSettings();
    settings.EarlyWarningAt = 5;
    settings.CapacityUnknown = true;
    drive.WriteSettings(settings);

    const std::string job = home / "set.job";
    test::WriteFile(job, "[Backup_files]\nPath0=" + source + "\n[Options]\nShort Protocoll=0\n");
    const CliRun backup = test::RunReelkeep(home.path(), "--yes backup '" + job + "'");
    ASSERT_EQ(backup.status, 0) << backup.output;
    EXPECT_NE(ReadFile(home / "rk_backup.log")
                  .find("The drive reports no tape capacity (the virtual drive is set to report "
                        "none); tapes are changed at the drive's early warning."),
              std::string::npos);
    EXPECT_TRUE(Has(backup, "Autoloader: cartridge tape3 (blank) loaded to be written"));
    EXPECT_FALSE(Has(backup, "Autoloader: cartridge tape4"));
    EXPECT_FALSE(Has(backup, "Tape full!"));
    for (const char* full : {"tape1", "tape2"}) {
        const std::string image = ReadFile(drive.ImagePath(full));
        ASSERT_EQ(image.size(), 6 * kTapeBlockSize) << full;
        EXPECT_EQ(image.substr(5 * kTapeBlockSize, 7), "\x06XENDEX") << full;
    }
    EXPECT_EQ(drive.ReadStatus().Loaded, "tape3");

    const CliRun catalog = test::RunReelkeep(home.path(), "catalog", false);
    EXPECT_EQ(catalog.status, 0) << catalog.output;
    // Standard output holds the stored names only; the drive's capacity note goes to stderr.
    EXPECT_EQ(LinesOf(catalog.output), names);

    auto restoreAndCompare = [&](const std::string& target) {
        const CliRun restore = test::RunReelkeep(home.path(), "--yes restore --to '" + target +
                                                                  "' --overwrite ever /");
        EXPECT_EQ(restore.status, 0) << restore.output;
        // The virtual autoloader loads tape 3 itself where it holds it; else the operator is asked.
        EXPECT_TRUE(Has(restore, "Tape at end! Please insert Tape 3 and press then ok!") ||
                    Has(restore, "Autoloader: cartridge tape3 with Tape 3 loaded"))
            << restore.output;
        for (const auto& [name, data] : files)
            EXPECT_EQ(ReadFile(target + source.substr(1) + name), data) << name;
    };
    restoreAndCompare(home / "back1/");

    // A drive that knows the capacity: BlockLimit 5 where the writer changed tape, and
    // BlockLimit 3, before the writer's change: the reader goes on to the tape-full block.
    settings.EarlyWarningAt = 0;
    settings.CapacityUnknown = false;
    for (const std::int64_t blockLimit : {5, 3}) {
        settings.Capacity = (blockLimit + 10) * kTapeBlockSize;
        drive.WriteSettings(settings);
        restoreAndCompare(home / ("limit" + std::to_string(blockLimit) + "/"));
    }
}

} // namespace
} // namespace reelkeep
