// Through the built reelkeep and the real kernel: a disk in use by a loop device with an
// offset that is mounted. Touches only the loop devices and the mount it makes itself.
#include "cli_runner.h"
#include "disk_fixture.h"
#include "temp_dir.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::Has;
using test::Peek;
using test::RunReelkeep;

constexpr std::uint64_t kTargetSectors = 16384; // 8 MiB
constexpr std::uint64_t kSourceSectors = 4096;
constexpr std::uint64_t kPartitionOffset = 1048576;

// True once the kernel no longer lists a backing file for the loop device (it detaches an
// unused device at once; a short wait covers one still being closed).
bool Detached(const std::string& loop) {
    const std::string file =
        "/sys/block/" + loop.substr(loop.rfind('/') + 1) + "/loop/backing_file";
    return test::WaitUntil([&] { return ::access(file.c_str(), F_OK) != 0; },
                           std::chrono::seconds(5));
}

TEST(DiskInUseCommandLine, ALoopWithAnOffsetMountedOverTheTargetStopsTheRestoreBeforeTheQuestion) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    test::TempDir home;
    const std::string source = home / "source.img";
    const std::string target = home / "target.img";
    const std::string point = home / "mnt";
    test::MakeImage(source, kSourceSectors);
    test::Poke(source, 0, "the image on tape");
    test::Poke(source, kSourceSectors * 512 - 512, "its last sector");
    test::MakeImage(target, kTargetSectors);
    test::WriteFile(home / "table", "label: dos\n2048,,83\n");
    std::string out;
    ASSERT_TRUE(test::Shell("sfdisk -q '" + target + "' < '" + (home / "table") + "'", &out))
        << out;

    // The target disk, a second loop device over its partition (as mount -o loop,offset=...
    // makes it) and a file system on that one, mounted. Torn down in reverse order whatever
    // happens below.
    auto disk = std::make_unique<test::LoopDevice>(target);
    if (disk->path().empty()) GTEST_SKIP() << "no loop device: " << disk->failure();
    auto partition =
        std::make_unique<test::LoopDevice>(disk->path(), "-o " + std::to_string(kPartitionOffset));
    ASSERT_FALSE(partition->path().empty()) << partition->failure();
    ASSERT_TRUE(test::Shell("mke2fs -q -F -t ext2 " + partition->path(), &out)) << out;
    ::mkdir(point.c_str(), 0755);
    auto mount = std::make_unique<test::Mount>(partition->path(), point);
    ASSERT_TRUE(mount->mounted()) << mount->failure();
    test::WriteFile(point + "/kept.txt", "a file on the mounted file system");
    ASSERT_TRUE(test::Shell("sync"));

    test::DiskList disks({source, disk->path()});
    test::WriteFile(home / "disk.job", "[Backup_files]\nPath0=harddisk 0\n");
    const test::CliRun backup = RunReelkeep(home.path(), "backup '" + (home / "disk.job") + "'");
    ASSERT_EQ(backup.status, 0) << backup.output;

    const std::string before = Peek(disk->path(), 0, kTargetSectors * 512);
    ASSERT_EQ(before.size(), kTargetSectors * 512);
    for (const std::string& named : {disk->path(), std::string("1")}) {
        SCOPED_TRACE(named);
        const test::CliRun refused =
            RunReelkeep(home.path(), "disk restore --disk " + named + " --yes");
        EXPECT_NE(refused.status, 0);
        EXPECT_TRUE(Has(refused, "This Disk is in use by " + partition->path() + " (mounted on " +
                                     point + ") and can not be selected!"))
            << refused.output;
        EXPECT_FALSE(Has(refused, "Attention")) << refused.output;
        EXPECT_EQ(Peek(disk->path(), 0, kTargetSectors * 512), before);
    }
    EXPECT_EQ(test::ReadFile(point + "/kept.txt"), "a file on the mounted file system");

    // Unused, the same disk named by its path takes the image.
    mount.reset();
    const std::string second = partition->path();
    partition.reset();
    ASSERT_TRUE(Detached(second));
    const test::CliRun restored =
        RunReelkeep(home.path(), "disk restore --disk " + disk->path() + " --yes");
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_TRUE(Has(restored, "Attention : Do you will lost all old Datas on " + disk->path() +
                                  " (Harddisk 1, 8.4 MB, loop device over "))
        << restored.output;
    EXPECT_TRUE(test::SameBytes(source, disk->path(), kSourceSectors * 512));
}

} // namespace
} // namespace reelkeep
