/*
 * Runs whole-disk backups and restores through BackupFixture, with small image files and loop
 * devices as the disks. An include line "harddisk N" makes StartBackupRun put that disk on the
 * tape; RestoreOntoDisk then writes it to a numbered disk, but only after the refusal checks and a
 * Yes to the "Attention" question. The tests compare messages and the bytes on disk or tape to
 * show that a refused run changed nothing. The fixture owns the temporary directory, so each test
 * declares it before the disks that live there. Two tests need loop devices and mounts and skip
 * where the machine gives none.
 */
#include "backup/disk_image_backup.h"
#include "common/text_file.h"
#include "disk/disk_image.h"
#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "disk_fixture.h"
#include "disk_run_fixture.h"
#include "restore/disk_image_restore.h"
#include "restore/restore_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::MessageSaid;
using test::Peek;
using test::Poke;
using test::RestoreOntoDisk;

// Twelve small disks, each starting with its own name.
struct TwelveDisks {
    std::vector<std::string> images;
    std::unique_ptr<test::DiskList> list;
    explicit TwelveDisks(const test::TempDir& dir) {
        for (int n = 0; n < 12; ++n) {
            images.push_back(dir / ("disk" + std::to_string(n) + ".img"));
            test::MakeImage(images.back(), 64);
            Poke(images.back(), 0, "disk " + std::to_string(n) + ".");
        }
        // The position in this list is the disk number, so images[10] is what "harddisk 10" means.
        list = std::make_unique<test::DiskList>(images);
    }
};

// The danger is a number cut to its first digit: 10, 11 and 12 would all become disk 1. Disk 11 is
// therefore imaged onto disk 10, whose first bytes must turn into "disk 11.", while disk 1 is
// checked after each step. With numbers 0 to 11 in the list, 12 is the first that does not exist.
TEST(DiskNumbers, TwoDigitDisksNeverMeanDiskOne) {
    BackupFixture f;
    TwelveDisks disks(f.dir);
    f.program.job.IncludeList = {"harddisk 11"};
    ASSERT_TRUE(StartBackupRun(f.program));
    EXPECT_FALSE(RestoreOntoDisk(f, 10).incomplete);
    EXPECT_EQ(Peek(disks.images[10], 0, 8), "disk 11.");
    EXPECT_EQ(Peek(disks.images[1], 0, 7), "disk 1.");

    // Disk 12 does not exist: nothing is imaged, nothing is written.
    const std::string tape = f.Image("tape1");
    f.program.job.IncludeList = {"harddisk 12"};
    EXPECT_FALSE(StartBackupRun(f.program));
    EXPECT_TRUE(MessageSaid(f, "Harddisk 12 does not exist."));
    EXPECT_EQ(f.Image("tape1"), tape);
    EXPECT_TRUE(RestoreOntoDisk(f, 12).incomplete);
    EXPECT_EQ(Peek(disks.images[1], 0, 7), "disk 1.");
}

// One path does not exist and the other is a file of zero sectors. Both must fail before the tape
// is touched, with a message that names the path, because the number alone tells the user little.
TEST(DiskNumbers, ADiskWithoutGeometryNeverStartsARun) {
    BackupFixture f;
    const std::string missing = f.dir / "no-such-disk";
    const std::string empty = f.dir / "empty.img";
    test::MakeImage(empty, 0);
    test::DiskList list({missing, empty});
    const std::string tape = f.Image("tape1");
    for (const auto& [line, named] :
         {std::pair{"harddisk 0", missing}, std::pair{"harddisk 1", empty}}) {
        f.program.job.IncludeList = {line};
        EXPECT_FALSE(StartBackupRun(f.program)) << line;
        EXPECT_TRUE(MessageSaid(f, named)) << ::testing::PrintToString(f.host.MessageTexts());
        EXPECT_EQ(f.Image("tape1"), tape);
    }
}

// Choosing a source replaces the whole include list, here two directories, with the single disk
// line. It also clears Append and VerifyAfterBackup, which were set beforehand so that the change
// can be seen, and it closes the partition table.
TEST(DiskSelectionDialog, ABackupSourceBecomesTheOneIncludeLine) {
    BackupFixture f;
    TwelveDisks disks(f.dir);
    f.program.job.IncludeList = {"/a/", "/b/"};
    f.program.job.Append = true;
    f.program.job.VerifyAfterBackup = true;
    OpenDiskSelection(f.program.host, f.program.state, false);
    EXPECT_TRUE(f.host.IsVisible(Shown::PartitionTable));
    EXPECT_TRUE(ConfirmDiskSelection(f.program, 2));
    EXPECT_EQ(f.program.job.IncludeList, std::vector<std::string>{"harddisk 2"});
    EXPECT_FALSE(f.program.job.Append);
    EXPECT_FALSE(f.program.job.VerifyAfterBackup);
    EXPECT_FALSE(f.host.IsEnabled(Shown::AddIncludeDirectoryButton)); // lists locked
    EXPECT_FALSE(f.host.IsVisible(Shown::PartitionTable));

    // While a run holds the drive the dialog changes nothing.
    f.program.state.DriveHolder = "Start Backup";
    EXPECT_FALSE(ConfirmDiskSelection(f.program, 3));
    EXPECT_EQ(f.program.job.IncludeList, std::vector<std::string>{"harddisk 2"});
}

// A whole loop disk with ext4, mounted for the test.
struct MountedLoopDisk {
    std::string image;
    std::string point;
    // The mount is declared after the loop device so that it is destroyed first; a loop device can
    // not be released while a file system on it is still mounted.
    std::unique_ptr<test::LoopDevice> loop;
    std::unique_ptr<test::Mount> mount;
    std::string skip; // why the machine cannot give one

    // A constructor can not use the fatal assertions or skip the test, so it records the reason in
    // skip and stops early. The caller has to look at skip before it uses loop or mount, since
    // mount stays null after an early return.
    explicit MountedLoopDisk(const test::TempDir& dir)
        : image(dir / "ext4.img"), point(dir / "mnt") {
        test::MakeImage(image, 65536);
        loop = std::make_unique<test::LoopDevice>(image);
        if (loop->path().empty()) {
            skip = "no loop device: " + loop->failure();
            return;
        }
        std::string out;
        if (!test::Shell("mkfs.ext4 -q -F " + loop->path(), &out)) {
            skip = "mkfs.ext4: " + out;
            return;
        }
        ::mkdir(point.c_str(), 0755);
        mount = std::make_unique<test::Mount>(loop->path(), point);
        if (!mount->mounted()) skip = "cannot mount ext4: " + mount->failure();
    }
};

TEST(DiskRestoreTarget, TheRootTheWorkDirectoryAndMountedDisksAreRefused) {
    BackupFixture f;
    MountedLoopDisk disk(f.dir);
    if (!disk.skip.empty()) GTEST_SKIP() << disk.skip;
    const std::string work = disk.point + "/worker/";
    ::mkdir(work.c_str(), 0755);
    const std::string mounted =
        "This Disk holds the mounted file system " + disk.point + " and can not be selected!";
    // The loop disk is passed as root, as work directory and as neither, to fix the order of the
    // reasons: root wins over work directory, and both win over the plain mount. The disk is
    // mounted in every case, so without that order the more important reason would be hidden.
    const struct {
        const char* name;
        std::string root;
        std::string work;
        std::optional<std::string> refusal;
    } cases[] = {
        {"root directory", disk.point, "/", kRootDiskText},
        {"root before work directory", disk.point, work, kRootDiskText},
        {"work directory", "/", work, kWorkDiskText},
        {"mounted elsewhere", "/", f.dir.path(), mounted + " Unmount it first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestoreTargetRefusal(disk.loop->path(), c.root, c.work), c.refusal);
    }
    // The image file under the mounted loop device is the same disk.
    EXPECT_EQ(RestoreTargetRefusal(disk.image, "/", f.dir.path()),
              "This Disk is in use by " + disk.loop->path() + " (mounted on " + disk.point +
                  ") and can not be selected! Unmount it first.");

    // The dialog keeps it from being chosen, and a restore run that names it writes nothing.
    const std::string source = f.dir / "source.img";
    test::MakeImage(source, 64);
    test::DiskList list({source, disk.loop->path()});
    f.program.job.IncludeList = {"harddisk 0"};
    ASSERT_TRUE(StartBackupRun(f.program));
    OpenDiskSelection(f.program.host, f.program.state, true);
    EXPECT_FALSE(ConfirmDiskSelection(f.program, 1));
    EXPECT_TRUE(MessageSaid(f, mounted));
    EXPECT_EQ(f.program.state.DiskRestoreTarget, "");
    // The image to restore is 64 sectors, 32 KiB, and would land inside this first MiB, over the
    // ext4 superblock at byte 1024. Equal bytes afterwards show that the run stopped before its
    // first write.
    const std::string before = Peek(disk.image, 0, 1 << 20);
    EXPECT_TRUE(RestoreOntoDisk(f, 1).incomplete);
    EXPECT_FALSE(MessageSaid(f, "Attention"));
    EXPECT_EQ(Peek(disk.image, 0, 1 << 20), before);
    EXPECT_TRUE(test::Shell("touch '" + disk.point + "/still-mounted'"));
}

// Disk 0 of 64 sectors starting "new", imaged onto the tape, and disk 1 of `targetSectors`
// starting "old".
struct ImageOnTape {
    std::string source;
    std::string target;
    std::unique_ptr<test::DiskList> list;
    // Kept for the test to assert, as a failed backup would make every later refusal meaningless.
    bool backedUp = false;
    ImageOnTape(BackupFixture& f, std::uint64_t targetSectors)
        : source(f.dir / "source.img"), target(f.dir / "target.img") {
        test::MakeImage(source, 64);
        Poke(source, 0, "new");
        test::MakeImage(target, targetSectors);
        Poke(target, 0, "old");
        list = std::make_unique<test::DiskList>(std::vector<std::string>{source, target});
        f.program.job.IncludeList = {"harddisk 0"};
        backedUp = static_cast<bool>(StartBackupRun(f.program));
    }
};

// The question comes last: a disk that does not exist, one too small and a tape without an
// image are refused before anything is asked.
TEST(DiskRestoreTarget, EveryRefusalComesBeforeTheQuestion) {
    BackupFixture f;
    const ImageOnTape disks(f, 32);
    ASSERT_TRUE(disks.backedUp);
    // The host keeps its messages from earlier runs, so only those added after index `from` count.
    // Each case takes the number of messages just before its restore and passes it here.
    const auto askedSince = [&](std::size_t from) {
        const auto& shown = f.host.Messages();
        return std::any_of(shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end(),
                           [](const auto& m) { return m.text.starts_with("Attention"); });
    };
    const struct {
        const char* name;
        int disk;
        std::string message;
    } cases[] = {
        {"no such disk", 5, "Harddisk 5 does not exist."},
        {"disk smaller than the image", 1, "The selected Harddisk is to small to restore !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = f.host.Messages().size();
        EXPECT_TRUE(RestoreOntoDisk(f, c.disk).incomplete);
        EXPECT_TRUE(MessageSaid(f, c.message));
        EXPECT_FALSE(askedSince(before));
    }
    EXPECT_EQ(Peek(disks.target, 0, 3), "old");

    // This backup of files replaces the disk image on the tape. Disk 0 exists and is as large as
    // the old image, so the contents of the tape are the only thing left to refuse.
    f.Put("file.txt", "a file, not a disk");
    f.program.job.IncludeList = {f.src};
    ASSERT_TRUE(StartBackupRun(f.program));
    const std::size_t before = f.host.Messages().size();
    EXPECT_TRUE(RestoreOntoDisk(f, 0).incomplete);
    EXPECT_TRUE(MessageSaid(f, "The inserted tape holds no disk image."));
    EXPECT_FALSE(askedSince(before));
    EXPECT_EQ(Peek(disks.source, 0, 3), "new");
}

TEST(DiskRestoreTarget, ANoToTheQuestionTouchesNothing) {
    BackupFixture f;
    const ImageOnTape disks(f, 64);
    ASSERT_TRUE(disks.backedUp);
    // The target has 64 sectors like the source, so the size check passes and the run gets as far
    // as the question that takes this answer.
    f.host.QueueAnswer(Answer::No);
    EXPECT_TRUE(RestoreOntoDisk(f, 1).incomplete);
    EXPECT_EQ(Peek(disks.target, 0, 3), "old");
}

// While the question waits the disks can change: the Yes holds for the device it named only.
TEST(DiskRestoreTarget, ADiskThatChangedWhileTheQuestionWaitedIsNotWritten) {
    BackupFixture f;
    const ImageOnTape disks(f, 64);
    ASSERT_TRUE(disks.backedUp);
    const std::string other = f.dir / "other.img";
    test::MakeImage(other, 64);
    std::unique_ptr<test::DiskList> renumbered;
    // The hook runs while the restore waits for its answer. At the question it installs a list in
    // which disk 1 is other.img, then says Yes. The run must compare the disk again with the one
    // it named; both the old target and the new disk 1 have to stay as they were.
    f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
        if (!m.text.starts_with("Attention")) return std::nullopt;
        renumbered =
            std::make_unique<test::DiskList>(std::vector<std::string>{disks.source, other});
        return Answer::Yes;
    };
    EXPECT_TRUE(RestoreOntoDisk(f, 1).incomplete);
    EXPECT_TRUE(MessageSaid(f, "Harddisk 1 is no longer " + disks.target +
                                   ": the disks changed while the question waited."));
    EXPECT_EQ(Peek(disks.target, 0, 3), "old");
    EXPECT_EQ(Peek(other, 0, 3), std::string(3, '\0'));
}

TEST(DiskRestoreTarget, AMountMadeWhileTheQuestionWaitedStopsTheRestore) {
    BackupFixture f;
    const std::string source = f.dir / "source.img";
    const std::string image = f.dir / "ext4.img";
    const std::string point = f.dir / "mnt";
    test::MakeImage(source, 64);
    test::MakeImage(image, 65536);
    test::LoopDevice loop(image);
    if (loop.path().empty()) GTEST_SKIP() << "no loop device: " << loop.failure();
    std::string out;
    if (!test::Shell("mkfs.ext4 -q -F " + loop.path(), &out)) GTEST_SKIP() << "mkfs.ext4: " << out;
    ::mkdir(point.c_str(), 0755);
    test::DiskList list({source, loop.path()});
    f.program.job.IncludeList = {"harddisk 0"};
    ASSERT_TRUE(StartBackupRun(f.program));
    // The ext4 superblock begins at byte 1024, so mounting the file system leaves the bytes before
    // it alone and they can be compared across the mount.
    const std::string before = Peek(loop.path(), 0, 1024); // no file system writes there
    std::unique_ptr<test::Mount> mount;
    f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
        if (!m.text.starts_with("Attention")) return std::nullopt;
        mount = std::make_unique<test::Mount>(loop.path(), point);
        return Answer::Yes;
    };
    EXPECT_TRUE(RestoreOntoDisk(f, 1).incomplete);
    // The mount is made only inside the hook, so a null pointer here means that the question never
    // came and the check after it was not reached.
    ASSERT_TRUE(mount && mount->mounted()) << (mount ? mount->failure() : "never asked");
    EXPECT_TRUE(MessageSaid(f, "This Disk holds the mounted file system " + point +
                                   " and can not be selected! Unmount it first."));
    EXPECT_EQ(Peek(loop.path(), 0, 1024), before);
}

} // namespace
} // namespace reelkeep
