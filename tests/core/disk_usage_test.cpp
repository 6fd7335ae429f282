/*
 * Tests how a disk is found to be in use, against a made-up /sys tree, mount table and swap list
 * in a temporary directory. Each test builds a FakeSystem, adds disks and their users, and then
 * asks for the refusal: the disk's members are collected from the tree first, and
 * RestoreTargetRefusal follows them to mounts, loop devices, holders and swap. The expected texts
 * are compared whole, so the device named, the reason and the advice are all fixed. SystemRoots
 * carries the paths, which keeps these lookups off the machine's own tables.
 */
#include "disk/disk_selection.h"
#include "disk/disk_usage.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

// Writes a file, making its directories.
void Put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    test::WriteFile(path, content);
}

// A block device tree as the kernel shows it in /sys, with a mount table and a swap list of
// its own. Device numbers use a major no real disk here has, so a path the code looks up on
// the real machine never matches one of them by accident.
class FakeSystem {
  public:
    // Both tables must exist even with nothing in them, because a mount table that can not be read
    // is itself a reason to refuse the disk.
    FakeSystem() {
        roots.Sys = dir / "sys";
        roots.MountInfo = dir / "mountinfo";
        roots.Swaps = dir / "swaps";
        roots.Dev = dir / "dev";
        fs::create_directories(roots.Sys + "/class/block");
        fs::create_directories(roots.Dev);
        Put(roots.MountInfo, "");
        Put(roots.Swaps, "Filename\tType\tSize\tUsed\tPriority\n");
    }

    // A whole device; `number` as "240:16".
    void Disk(const std::string& name, const std::string& number) { Add(Block(name), number); }
    // A partition: its directory lies in the disk's, /sys/class/block links to it.
    void Partition(const std::string& disk, const std::string& name, const std::string& number,
                   std::uint64_t sectors = 2048) {
        // The disk has to be added before its partitions, and a partition only once: making the
        // link fails if the name is already there.
        const std::string path = Block(disk) + "/" + name;
        Add(path, number);
        Put(path + "/partition", "1\n");
        Put(path + "/size", std::to_string(sectors) + "\n");
        fs::create_directory_symlink(path, Block(name));
    }
    // The holder is an entry in the used device's own directory, so the link runs upwards from the
    // disk: Holds("md0", "sdb1") means md0 is built on sdb1. Add the device first; otherwise this
    // would create a plain directory under its name and a later Partition could not place its
    // link.
    void Holds(const std::string& holder, const std::string& device) {
        Put(Block(device) + "/holders/" + holder, "");
    }
    void Loop(const std::string& name, const std::string& number, const std::string& backing) {
        Disk(name, number);
        Put(Block(name) + "/loop/backing_file", backing + "\n");
    }
    void Mapped(const std::string& name, const std::string& number, const std::string& mapName) {
        Disk(name, number);
        Put(Block(name) + "/dm/name", mapName + "\n");
    }
    void Raid(const std::string& name, const std::string& number) {
        Disk(name, number);
        Put(Block(name) + "/md/level", "raid1\n");
    }
    // Lines pile up in mountinfo_ and the file is written anew each time, so several mounts can be
    // added. The number and the source are separate arguments because a mount can be traced by
    // either one.
    void Mount(const std::string& number, const std::string& point, const std::string& source) {
        mountinfo_ += "36 25 " + number + " / " + point + " rw shared:1 - ext4 " + source + " rw\n";
        Put(roots.MountInfo, mountinfo_);
    }
    void Swap(const std::string& device) {
        swaps_ += device + "                               partition\t1048572\t0\t-2\n";
        Put(roots.Swaps, "Filename\tType\tSize\tUsed\tPriority\n" + swaps_);
    }

    std::optional<std::string> Refusal(const std::string& disk) const {
        return RestoreTargetRefusal(MembersOfBlockDisk(disk, roots), "", "", roots);
    }

    test::TempDir dir;
    SystemRoots roots;

  private:
    std::string Block(const std::string& name) const { return roots.Sys + "/class/block/" + name; }
    static void Add(const std::string& path, const std::string& number) {
        fs::create_directories(path + "/holders");
        Put(path + "/dev", number + "\n");
    }
    std::string mountinfo_;
    std::string swaps_;
};

// "major:minor" of the file system that holds `path`.
std::string DeviceNumberOf(const std::string& path) {
    struct stat st {};
    // This asks the real kernel. Giving the number to a fake partition makes it appear to hold the
    // test's own directory, which ties real files to the fake tree.
    if (::stat(path.c_str(), &st) != 0) return "0:0";
    return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

// sdb with sdb1 and sdb2, and a clean sdc beside it, in every case.
void TwoDisks(FakeSystem& s) {
    s.Disk("sdb", "240:16");
    s.Partition("sdb", "sdb1", "240:17");
    s.Partition("sdb", "sdb2", "240:18");
    s.Disk("sdc", "240:32");
    s.Partition("sdc", "sdc1", "240:33");
}

const std::string kRefused = " and can not be selected! ";

TEST(DiskInUse, EveryWayADiskIsUsedIsRefusedAndNamed) {
    // Each case adds its users to the disks of TwoDisks and names the disk to ask about. The
    // advice depends on the use: unmount, detach, release or turn the swap off. In the /pool case
    // the number 0:45 belongs to no device, so only the source /dev/sdb1 leads back to sdb. When
    // the mount table or the disk itself can not be read, the answer is a refusal too, not a pass.
    const struct {
        const char* name;
        std::function<void(FakeSystem&)> setup;
        std::string disk;
        std::optional<std::string> refusal; // "@" stands for the test's directory
    } cases[] = {
        {"partition mounted", [](FakeSystem& s) { s.Mount("240:18", "/srv/data", "/dev/sdb2"); },
         "sdb",
         "This Disk holds the mounted file system /srv/data and can not be selected! Unmount it "
         "first."},
        {"whole disk mounted", [](FakeSystem& s) { s.Mount("240:16", "/media/usb", "/dev/sdb"); },
         "sdb",
         "This Disk holds the mounted file system /media/usb and can not be selected! Unmount "
         "it first."},
        {"mounted through its source, the file system giving a number of its own",
         [](FakeSystem& s) { s.Mount("0:45", "/pool", "/dev/sdb1"); }, "sdb",
         "This Disk holds the mounted file system /pool and can not be selected! Unmount it "
         "first."},
        {"loop with an offset over the loop disk, mounted",
         [](FakeSystem& s) {
             // loop0 is the disk in question and loop1 lies over it. The mount belongs to loop1,
             // so the search has to go from loop0 to its user and on to that user's mount.
             s.Loop("loop0", "240:100", "/images/disk.img");
             s.Loop("loop1", "240:101", "/dev/loop0");
             s.Mount("240:101", "/mnt", "/dev/loop1");
         },
         "loop0",
         "This Disk is in use by /dev/loop1 (mounted on /mnt)" + kRefused + "Unmount it first."},
        {"loop over a partition, not mounted",
         [](FakeSystem& s) { s.Loop("loop3", "240:103", "/dev/sdb2"); }, "sdb",
         "This Disk is in use by /dev/loop3 (loop device over /dev/sdb2)" + kRefused +
             "Detach it first."},
        {"second loop over the loop disk's own image file",
         [](FakeSystem& s) {
             test::WriteFile(s.dir / "disk.img", "");
             // Both loops share one file. The disk must not be reported as its own user, so loop2
             // is the one named.
             s.Loop("loop0", "240:100", s.dir / "disk.img");
             s.Loop("loop2", "240:102", s.dir / "disk.img");
         },
         "loop0",
         "This Disk is in use by /dev/loop2 (loop device over @disk.img)" + kRefused +
             "Detach it first."},
        {"loop on a file of a file system on the disk (unmounted lazily)",
         [](FakeSystem& s) {
             // No mount line mentions sdd1. The only trace is that inner.img, the file behind
             // loop4, lies on a file system with the device number of sdd1.
             s.Disk("sdd", "240:48");
             s.Partition("sdd", "sdd1", DeviceNumberOf(s.dir.path()));
             test::WriteFile(s.dir / "inner.img", "");
             s.Loop("loop4", "240:104", s.dir / "inner.img");
         },
         "sdd",
         "This Disk is in use by /dev/loop4 (loop device over @inner.img)" + kRefused +
             "Detach it first."},
        {"device mapper over a partition",
         [](FakeSystem& s) {
             s.Mapped("dm-0", "240:200", "vg-data");
             s.Holds("dm-0", "sdb1");
         },
         "sdb",
         "This Disk is in use by /dev/dm-0 (device mapper vg-data)" + kRefused +
             "Release it first."},
        {"RAID over partitions of two disks, a mapping on it mounted",
         [](FakeSystem& s) {
             // The chain is sdc1, md0, dm-1, /home. The text names dm-1, where the mount is, and
             // not the array in between, because unmounting has to start there.
             s.Raid("md0", "240:210");
             s.Holds("md0", "sdb1");
             s.Holds("md0", "sdc1");
             s.Mapped("dm-1", "240:201", "vg-home");
             s.Holds("dm-1", "md0");
             s.Mount("240:201", "/home", "/dev/mapper/vg-home");
         },
         "sdc",
         "This Disk is in use by /dev/dm-1 (mounted on /home)" + kRefused + "Unmount it first."},
        {"RAID member, the array not mounted",
         [](FakeSystem& s) {
             s.Raid("md0", "240:210");
             s.Holds("md0", "sdb");
         },
         "sdb", "This Disk is in use by /dev/md0 (RAID raid1)" + kRefused + "Release it first."},
        {"swap partition", [](FakeSystem& s) { s.Swap("/dev/sdb2"); }, "sdb",
         "This Disk is in use by /dev/sdb2 (swap space)" + kRefused + "Turn the swap off first."},
        {"swap on a mapping over the disk",
         [](FakeSystem& s) {
             // The mapping is both a holder and swap space; the swap is reported, as it must be
             // turned off before the mapping can be released.
             s.Mapped("dm-2", "240:202", "vg-swap");
             s.Holds("dm-2", "sdb1");
             s.Swap("/dev/dm-2");
         },
         "sdb",
         "This Disk is in use by /dev/dm-2 (swap space)" + kRefused + "Turn the swap off first."},
        {"clean disk beside used ones",
         [](FakeSystem& s) {
             // All three uses are on sdb, so a search that strays beyond the chosen disk would
             // wrongly refuse sdc.
             s.Mount("240:17", "/", "/dev/sdb1");
             s.Swap("/dev/sdb2");
             s.Loop("loop3", "240:103", "/dev/sdb");
         },
         "sdc", std::nullopt},
        {"mount table unreadable", [](FakeSystem& s) { s.roots.MountInfo = s.dir / "missing"; },
         "sdc",
         "This Disk can not be selected: whether it is in use can not be told (the mount table @"
         "missing can not be read)."},
        {"disk unknown to the kernel", [](FakeSystem&) {}, "sdx",
         "This Disk can not be selected: whether it is in use can not be told (the kernel lists "
         "no block device sdx under @sys/class/block)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new system for each case keeps users from leaking into the next. TwoDisks comes before
        // setup, which refers to sdb1 and sdc1.
        FakeSystem s;
        TwoDisks(s);
        c.setup(s);
        auto expected = c.refusal;
        // The directory is known only now, so each "@" is filled in here. "@disk.img" has no slash
        // of its own; path() supplies it.
        for (std::size_t at; expected && (at = expected->find('@')) != std::string::npos;)
            expected->replace(at, 1, s.dir.path());
        EXPECT_EQ(s.Refusal(c.disk), expected);
    }
}

// sdd1 carries the number of the file system that holds the test's directory and is swap as well,
// so several reasons apply at once. The three calls share the same members and fix the order:
// root, then work directory, then any other use.
TEST(DiskInUse, TheWorkDirectoryOnAPartitionIsNamedBeforeAnyOtherUse) {
    FakeSystem s;
    TwoDisks(s);
    s.Disk("sdd", "240:48");
    s.Partition("sdd", "sdd1", DeviceNumberOf(s.dir.path()));
    s.Swap("/dev/sdd1");
    const DiskMembers disk = MembersOfBlockDisk("sdd", s.roots);
    fs::create_directory(s.dir / "work");
    EXPECT_EQ(RestoreTargetRefusal(disk, "", s.dir / "work", s.roots), kWorkDiskText);
    EXPECT_EQ(RestoreTargetRefusal(disk, s.dir.path(), s.dir / "work", s.roots), kRootDiskText);
    EXPECT_EQ(RestoreTargetRefusal(disk, "", "", s.roots),
              "This Disk is in use by /dev/sdd1 (swap space)" + kRefused +
                  "Turn the swap off first.");
}

} // namespace
} // namespace reelkeep
