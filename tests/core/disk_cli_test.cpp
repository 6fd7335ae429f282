/*
 * Runs the disk commands of the command line and judges them by exit status, printed text and the
 * bytes left in image files. One test reads the machine's real disks and so accepts whatever they
 * are; the others put image files in a disk list, where the position in the list is the disk
 * number. The round trip is one chain over a shared home directory: the backup must come before
 * the catalog, verify and restore calls, which name no set. Status 1 stands for a command that was
 * understood but not carried out, 2 for an unusable argument.
 */
#include "cli_runner.h"
#include "disk_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::Has;
using test::Peek;
using test::Poke;
using test::RunReelkeep;

// The machine's own disks, without root: each with its size from /sys/block, and the disk
// whose mounts hold / marked as such.
TEST(DiskCommandLine, ListShowsSizesMountsAndTheRootDisk) {
    test::TempDir home;
    ::unsetenv("REELKEEP_DISKS");
    const test::CliRun list = RunReelkeep(home.path(), "disk list");
    EXPECT_EQ(list.status, 0) << list.output;
    if (Has(list, "No disks found.")) GTEST_SKIP() << "this machine lists no disks";
    bool rootMounted = false;
    int marked = 0;
    for (const std::string& line : test::LinesOf(list.output)) {
        // Disk lines start with their number in the first column, while partition and mount lines
        // are indented, so only disks are counted. The cast keeps isdigit defined for bytes above
        // 127.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            EXPECT_NE(line.find("(Mega Bytes)"), std::string::npos) << line;
            if (line.ends_with("  [holds /]")) ++marked;
        }
        // The root mount may end the line or stand in a list before a comma; a mount such as /home
        // matches neither form.
        if (line.starts_with("    mounted: ") &&
            (line.ends_with(" on /") || line.find(" on /, ") != std::string::npos))
            rootMounted = true;
    }
    EXPECT_LE(marked, 1) << list.output;
    // The mark is demanded only if a listed disk shows / as mounted; in a container, for example,
    // the root may lie on none of them.
    if (rootMounted) EXPECT_EQ(marked, 1) << list.output;
}

TEST(DiskCommandLine, ListShowBackupAndRestoreOfADisk) {
    test::TempDir home;
    const std::string source = home / "source.img";
    const std::string target = home / "target.img";
    test::MakeImage(source, 4096);
    test::TempDir scratch;
    // Start, size and type of one partition: it fills sectors 2048 to 4095, the end of the image.
    // The type is hexadecimal here, and 83 is listed below as 131.
    test::WriteFile(scratch / "table", "label: dos\n2048,2048,83\n");
    ASSERT_TRUE(test::Shell("sfdisk -q '" + source + "' < '" + (scratch / "table") + "'"));
    // Written after the table, so that a copy that stops one sector short fails the comparison at
    // the end.
    Poke(source, 4095 * 512, "last sector");
    test::MakeImage(target, 5000);
    Poke(target, 0, "old");
    test::DiskList disks({source, target});

    const test::CliRun list = RunReelkeep(home.path(), "disk list");
    EXPECT_EQ(list.status, 0);
    // 4096 sectors of 512 bytes are 2,097,152 bytes, 2.00 when divided by 1,048,576.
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

    // Without a terminal the question gets no Yes: nothing is written. The question names
    // the device first; disk numbers move as devices come and go.
    const test::CliRun refused = RunReelkeep(home.path(), "restore --disk 1");
    EXPECT_EQ(refused.status, 1);
    // The question counts in millions of bytes, unlike the list: 5000 sectors are 2,560,000 bytes,
    // shown as 2.6.
    EXPECT_TRUE(Has(refused, "Attention : Do you will lost all old Datas on " + target +
                                 " (Harddisk 1, 2.6 MB) during Restore ! Continue?"))
        << refused.output;
    EXPECT_EQ(Peek(target, 0, 3), "old");

    // Named by its path (through a link, as /dev/disk/by-id/... are) the disk takes the image.
    const std::string link = home / "by-id-target";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const test::CliRun restored = RunReelkeep(home.path(), "--yes disk restore --disk " + link);
    EXPECT_EQ(restored.status, 0) << restored.output;
    // Only the image's length is compared, as the target has 904 sectors more.
    EXPECT_TRUE(test::SameBytes(source, target, 4096 * 512));

    // Now it holds the source's partition table, and the question lists it.
    const test::CliRun again = RunReelkeep(home.path(), "restore --disk " + target);
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Has(again, "(Harddisk 1, 2.6 MB) during Restore ! Partitions: partition 1 1.0 "
                           "MB. Continue?"))
        << again.output;
}

TEST(DiskCommandLine, ADiskArgumentThatNamesNoWholeDiskIsAUsageError) {
    test::TempDir home;
    const std::string disk = home / "disk.img";
    const std::string other = home / "other.img";
    test::MakeImage(disk, 64);
    test::MakeImage(other, 64);
    test::DiskList disks({disk});
    const struct {
        std::string command;
        std::string says;
    } cases[] = {
        {"disk restore --disk " + other, other + " is a file, not a disk of the disk list."},
        {"restore --disk " + (home / "missing"), home / "missing does not exist."},
        {"disk show " + home.path(), " is not a disk."},
        {"disk show sdb", "\"sdb\" is neither a disk number (0 to 99) nor a device path."},
        {"disk restore --disk 100", "\"100\" is neither a disk number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // With --yes the question could not stop a restore, so the argument itself must be
        // refused, before the question is shown.
        const test::CliRun run = RunReelkeep(home.path(), "--yes " + c.command);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Has(run, c.says)) << run.output;
        EXPECT_FALSE(Has(run, "Attention")) << run.output;
    }
    // A partition of a whole disk, where the machine has one.
    std::string partition;
    test::Shell("lsblk -rno PATH,TYPE | awk '$2 == \"part\" {print $1; exit}'", &partition);
    // Cuts the line end off; empty output stays empty, and the check is then passed over.
    partition = partition.substr(0, partition.find('\n'));
    if (!partition.empty()) {
        const test::CliRun run = RunReelkeep(home.path(), "disk show " + partition);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Has(run, partition + " is a partition, not a whole disk.")) << run.output;
    }
    // A number the list does not have is not a usage error: the disk is gone.
    EXPECT_EQ(RunReelkeep(home.path(), "--yes restore --disk 1").status, 1);
}

} // namespace
} // namespace reelkeep
