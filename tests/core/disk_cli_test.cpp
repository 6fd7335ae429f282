#include "cli_runner.h"
#include "disk_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace reelkeep {
namespace {

using test::Has;
using test::Peek;
using test::Poke;
using test::RunReelkeep;

TEST(DiskCommandLine, ListShowBackupAndRestoreOfADisk) {
    test::TempDir home;
    const std::string source = home / "source.img";
    const std::string target = home / "target.img";
    test::MakeImage(source, 4096);
    test::TempDir scratch;
    test::WriteFile(scratch / "table", "label: dos\n2048,2048,83\n");
    ASSERT_TRUE(test::Shell("sfdisk -q '" + source + "' < '" + (scratch / "table") + "'"));
    Poke(source, 4095 * 512, "last sector");
    test::MakeImage(target, 5000);
    Poke(target, 0, "old");
    test::DiskList disks({source, target});

    const test::CliRun list = RunReelkeep(home.path(), "disk list");
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(Has(list, "0  " + source + "  2.00 (Mega Bytes)")) << list.output;
    EXPECT_TRUE(Has(list, "1  " + target)) << list.output;
    EXPECT_TRUE(Has(list, "    1  type 131  2048 sectors from sector 2048")) << list.output;

    const test::CliRun show = RunReelkeep(home.path(), "disk show 0");
    EXPECT_EQ(show.status, 0);
    EXPECT_TRUE(Has(show, "Bytes per Sector: 512")) << show.output;
    EXPECT_TRUE(Has(show, "Partition  Status  StartHd")) << show.output;
    EXPECT_EQ(RunReelkeep(home.path(), "disk show 2").status, 1);

    test::WriteFile(home / "disk.job", "[Backup_files]\nPath0=harddisk 0\n");
    const test::CliRun backup = RunReelkeep(home.path(), "backup '" + (home / "disk.job") + "'");
    EXPECT_EQ(backup.status, 0) << backup.output;

    const test::CliRun catalog = RunReelkeep(home.path(), "catalog");
    EXPECT_EQ(catalog.status, 0) << catalog.output;
    EXPECT_TRUE(Has(catalog, "  Mega Bytes Capacity:\t2.00")) << catalog.output;
    const test::CliRun verify = RunReelkeep(home.path(), "verify");
    EXPECT_EQ(verify.status, 1);
    EXPECT_TRUE(Has(verify, "Disk Data could not verifyed!")) << verify.output;

    // Without a terminal the question gets no Yes: nothing is written.
    const test::CliRun refused = RunReelkeep(home.path(), "restore --disk 1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused, "Attention : Do you will lost all old Datas on Harddisk 1"))
        << refused.output;
    EXPECT_EQ(Peek(target, 0, 3), "old");

    const test::CliRun restored = RunReelkeep(home.path(), "--yes restore --disk 1");
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_TRUE(test::SameBytes(source, target, 4096 * 512));
}

} // namespace
} // namespace reelkeep
