/*
 * Works out which block devices belong to a disk and whether anything uses them. The disk's
 * partitions, the devices stacked on them and the loop devices over them or over files they carry
 * are gathered from sysfs into one member list. FindDiskUse then compares that list with the mount
 * table and the swap list, and DiskHoldsPath looks in it for the device under a path. A list that
 * could not be built carries an error, which FindDiskUse reports as unknown use instead of as a
 * free disk.
 */
#include "disk/disk_usage.h"

#include "common/text_file.h"
#include "disk/disk_devices.h"
#include "disk/sysfs_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// Gives an empty string when the path does not resolve, so callers have to make sure that two
// failures do not count as a match.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// What a loop device presents: a block device (by its number) or a file (by the device of
// the file system that holds it, and its path).
struct LoopBacking {
    std::string Loop;
    std::string Text; // backing_file as the kernel gives it
    // Set only when Device was filled in; without it the 0 in Device must not be compared.
    bool Known = false;
    dev_t Device = 0;
    std::string File;
};

// The block devices under <sys>/class/block.
class BlockTree {
  public:
    explicit BlockTree(const SystemRoots& roots) : roots_(roots) {}

    // The class/block directory holds disks and partitions side by side, so one rule finds both
    // without knowing a partition's parent.
    std::string Dir(const std::string& name) const { return roots_.Sys + "/class/block/" + name; }

    bool DeviceOf(const std::string& name, dev_t& device) const {
        return ParseDeviceNumber(FirstLineOf(Dir(name) + "/dev"), device);
    }

    // Looks the name up by device number, which also works for a node or link whose own name
    // differs from the kernel's. Empty when no entry has the number.
    std::string NameOf(dev_t device) const {
        for (const auto& name : DirectoryEntries(roots_.Sys + "/class/block")) {
            dev_t listed = 0;
            if (DeviceOf(name, listed) && listed == device) return name;
        }
        return {};
    }

    std::vector<std::string> PartitionsOf(const std::string& name) const {
        std::vector<std::string> parts;
        // A disk's directory also holds entries such as queue and holders; only a partition's
        // directory has a file named partition.
        for (const auto& child : DirectoryEntries(Dir(name)))
            if (FileExists(Dir(name) + "/" + child + "/partition")) parts.push_back(child);
        return parts;
    }

    // Holders are the devices stacked on this one, such as device mapper or RAID devices. They are
    // listed for the exact device they use, so a partition has to be asked separately from its
    // disk.
    std::vector<std::string> HoldersOf(const std::string& name) const {
        return DirectoryEntries(Dir(name) + "/holders");
    }

    std::string BackingFileOf(const std::string& loop) const {
        return FirstLineOf(Dir(loop) + "/loop/backing_file");
    }

    std::vector<LoopBacking> Loops() const {
        std::vector<LoopBacking> loops;
        for (const auto& name : DirectoryEntries(roots_.Sys + "/class/block"))
            if (name.starts_with("loop") && !BackingFileOf(name).empty())
                loops.push_back(BackingOf(name));
        return loops;
    }

  private:
    LoopBacking BackingOf(const std::string& loop) const {
        LoopBacking backing{loop, BackingFileOf(loop)};
        std::string file = backing.Text;
        const std::string deleted = " (deleted)";
        // The kernel adds this suffix once the backing file is unlinked. It is cut off for the
        // lookup, while Text keeps the kernel's wording.
        if (file.ends_with(deleted)) file.resize(file.size() - deleted.size());
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) {
            backing.Known = true;
            // A block device behind the loop counts by its own number, a file by the number of the
            // file system it lies on. Both can then be compared with a member's device number.
            backing.Device = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
            backing.File = RealPath(file);
            return backing;
        }
        // A deleted file or one outside this mount namespace: the loop device still knows.
        const int fd = ::open((roots_.Dev + "/" + loop).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return backing;
        loop_info64 info{};
        if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
            backing.Known = true;
            // lo_rdevice is set when the loop lies over a block device; otherwise lo_device gives
            // the file system of the backing file. File stays empty on this way, so such a loop is
            // matched by number and not by path.
            backing.Device =
                static_cast<dev_t>(info.lo_rdevice != 0 ? info.lo_rdevice : info.lo_device);
        }
        ::close(fd);
        return backing;
    }

    // Held by reference, so the roots passed in have to outlive the tree.
    const SystemRoots& roots_;
};

// True when a path names the member: "/dev/sdb1", a link to it, or a node with its number.
bool PathNamesMember(const std::string& path, const DiskMember& member) {
    // Mount sources such as "tmpfs" are no paths; without this test they would be resolved against
    // the current directory.
    if (!path.starts_with("/")) return false;
    const std::string name = DevicePathOfName(member.Name);
    // RealPath gives an empty string on failure, which can not equal a name that starts with
    // /dev/. The number test below catches block nodes that go by another name.
    if (path == name || RealPath(path) == name) return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == member.Device;
}

bool MountIsOf(const MountedFileSystem& mount, const DiskMember& member) {
    // The source is checked too because some file systems, btrfs for one, report a device number
    // that belongs to no block device.
    return mount.Device == member.Device || PathNamesMember(mount.Source, member);
}

// The member that carries the file systems with device number `device` (a file system may
// report a number of its own, so its mount's source counts too).
const DiskMember* MemberCarrying(const std::vector<DiskMember>& members, dev_t device,
                                 const std::vector<MountedFileSystem>& mounts) {
    // A direct match of numbers needs no mount table, so it is tried first. The pointer given back
    // points into the vector and is good only while the vector is unchanged.
    for (const auto& member : members)
        if (member.Device == device) return &member;
    // No member has the number itself, so the mounts that report it are followed back to their
    // source, and that source is matched with a member.
    for (const auto& mount : mounts) {
        if (mount.Device != device) continue;
        for (const auto& member : members)
            if (PathNamesMember(mount.Source, member)) return &member;
    }
    return nullptr;
}

// Fills the caller's member list, each device once and each before what is built on it. Add
// follows partitions and holders downwards; AddLoops runs afterwards because it matches loop
// devices against the members already found.
class MemberCollector {
  public:
    MemberCollector(const BlockTree& tree, std::vector<DiskMember>& members)
        : tree_(tree), members_(members) {}

    void Add(const std::string& name, DiskMember::Kind role) {
        // A device can be reached twice, for example a RAID over two partitions of the same disk;
        // the second visit ends here.
        if (Has(name)) return;
        DiskMember member{name, 0, role};
        // A device without a readable number is left out together with everything on it. Collect
        // relies on this to notice a disk the kernel does not list.
        if (!tree_.DeviceOf(name, member.Device)) return;
        // Added before the calls below, so that Has already finds it when they come back to the
        // same device.
        members_.push_back(member);
        // Only partitions of the disk itself count as direct; those of a holder, such as a
        // partitioned RAID, stay holders.
        const auto partRole =
            role == DiskMember::Kind::Disk ? DiskMember::Kind::Partition : DiskMember::Kind::Holder;
        for (const auto& part : tree_.PartitionsOf(name))
            Add(part, partRole);
        for (const auto& holder : tree_.HoldersOf(name))
            Add(holder, DiskMember::Kind::Holder);
    }

    // Loop devices over a member, over a file on a member's file system or over the disk's own
    // backing file, and what is built on them, until no more are found.
    void AddLoops(const std::string& backingFile, const std::vector<MountedFileSystem>& mounts) {
        const auto loops = tree_.Loops();
        // Another pass is needed because a loop may lie on one that comes later in the list. If
        // loop1 uses a file on a file system in loop0 and is looked at first, the first pass adds
        // only loop0 and the second adds loop1.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& loop : loops) {
                if (Has(loop.Loop)) continue;
                // Three ways lead to the disk: the same backing file, the member's own device as
                // backing, or a file on a file system that a member carries. The last needs a
                // known device number.
                const bool over =
                    (!backingFile.empty() && loop.File == backingFile) ||
                    std::any_of(
                        members_.begin(), members_.end(),
                        [&](const DiskMember& m) { return PathNamesMember(loop.Text, m); }) ||
                    (loop.Known && MemberCarrying(members_, loop.Device, mounts) != nullptr);
                if (!over) continue;
                Add(loop.Loop, DiskMember::Kind::Holder);
                grew = true;
            }
        }
    }

  private:
    bool Has(const std::string& name) const {
        return std::any_of(members_.begin(), members_.end(),
                           [&](const DiskMember& m) { return m.Name == name; });
    }

    const BlockTree& tree_;
    std::vector<DiskMember>& members_;
};

DiskMembers Collect(const BlockTree& tree, const std::string& diskName,
                    const std::string& backingFile, const SystemRoots& roots) {
    DiskMembers disk;
    MemberCollector collector(tree, disk.Members);
    // An image file has no block device name, so its list starts empty and holds only loop devices
    // over the file and what is built on them.
    if (!diskName.empty()) {
        collector.Add(diskName, DiskMember::Kind::Disk);
        if (disk.Members.empty()) {
            disk.Error = "the kernel lists no block device " + diskName + " under " + roots.Sys +
                         "/class/block";
            return disk;
        }
    }
    collector.AddLoops(backingFile, ReadMounts(roots.MountInfo));
    return disk;
}

// The devices and files /proc/swaps lists.
std::optional<std::vector<std::string>> ReadSwapAreas(const std::string& swaps) {
    // A missing list means no swap and gives an empty result, while a list that can not be read
    // gives nothing, which FindDiskUse treats as unknown use.
    if (!FileExists(swaps)) return std::vector<std::string>{}; // a kernel without swap
    std::vector<std::string> lines;
    try {
        lines = ReadTextLines(swaps);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<std::string> areas;
    for (std::size_t i = 1; i < lines.size(); ++i) { // under the header line
        std::istringstream in(lines[i]);
        std::string name;
        // The name is the first field. Blanks inside it are written as octal escapes such as \040,
        // so the line is split first and unescaped afterwards.
        if (in >> name) areas.push_back(UnescapeOctal(name));
    }
    return areas;
}

// The most telling description comes first, and the plain text at the end serves any other kind of
// holder. DiskUseRefusal looks at the words "loop device" at the start.
std::string DescribeHolder(const BlockTree& tree, const std::string& name) {
    const std::string backing = tree.BackingFileOf(name);
    if (!backing.empty()) return "loop device over " + backing;
    const std::string mapped = FirstLineOf(tree.Dir(name) + "/dm/name");
    if (!mapped.empty()) return "device mapper " + mapped;
    if (FileExists(tree.Dir(name) + "/md/level"))
        return "RAID " + FirstLineOf(tree.Dir(name) + "/md/level");
    if (FileExists(tree.Dir(name) + "/partition")) return "partition of a device on the disk";
    return "a device built on the disk";
}

} // namespace

std::string DevicePathOfName(const std::string& name) {
    std::string path = "/dev/" + name;
    // The kernel writes "!" where a device name has a slash: "cciss!c0d0" becomes /dev/cciss/c0d0.
    // The first five characters are the /dev/ prefix.
    std::replace(path.begin() + 5, path.end(), '!', '/');
    return path;
}

DiskMembers MembersOfBlockDisk(const std::string& name, const SystemRoots& roots) {
    const BlockTree tree(roots);
    // When the disk is itself a loop device, its backing file is passed on, so that a second loop
    // device over the same file counts as use. For other disks the path is empty and matches
    // nothing.
    return Collect(tree, name, RealPath(tree.BackingFileOf(name)), roots);
}

DiskMembers MembersOfDisk(const std::string& diskPath, const SystemRoots& roots) {
    struct stat st {};
    if (::stat(diskPath.c_str(), &st) != 0)
        return {{}, diskPath + " can not be examined: " + std::strerror(errno)};
    const BlockTree tree(roots);
    if (S_ISBLK(st.st_mode)) {
        // The name is taken from the device number and not from the path, so links such as those
        // in /dev/disk/by-id lead to the right device.
        const std::string name = tree.NameOf(st.st_rdev);
        if (name.empty())
            return {{},
                    "the kernel lists no block device for " + diskPath + " under " + roots.Sys +
                        "/class/block"};
        return MembersOfBlockDisk(name, roots);
    }
    // The image's own path serves as backing file, which finds every loop device attached to it.
    if (S_ISREG(st.st_mode)) return Collect(tree, {}, RealPath(diskPath), roots);
    return {{}, diskPath + " is neither a block device nor an image file"};
}

// The checks run from mounts over swap to mere holders, and the first hit is returned. A disk with
// one partition mounted and another used as swap is therefore reported as mounted. An empty result
// means that all lists could be read and nothing was found.
std::optional<DiskUse> FindDiskUse(const DiskMembers& disk, const SystemRoots& roots) {
    if (!disk.Error.empty()) return DiskUse{DiskUse::Kind::Unknown, {}, disk.Error};
    const auto mounts = TryReadMounts(roots.MountInfo);
    if (!mounts)
        return DiskUse{
            DiskUse::Kind::Unknown, {}, "the mount table " + roots.MountInfo + " can not be read"};
    const auto swaps = ReadSwapAreas(roots.Swaps);
    if (!swaps)
        return DiskUse{
            DiskUse::Kind::Unknown, {}, "the swap list " + roots.Swaps + " can not be read"};
    const auto direct = [](const DiskMember& m) { return m.Role != DiskMember::Kind::Holder; };
    // The disk and its partitions first, so a direct mount is named as such.
    for (const bool passDirect : {true, false}) {
        for (const auto& member : disk.Members) {
            if (direct(member) != passDirect) continue;
            for (const auto& mount : *mounts)
                if (MountIsOf(mount, member))
                    return DiskUse{DiskUse::Kind::Mounted, DevicePathOfName(member.Name),
                                   "mounted on " + mount.MountPoint, mount.MountPoint, passDirect};
        }
    }
    for (const auto& area : *swaps) {
        // A swap file counts for the disk that carries its file system.
        struct stat st {};
        const DiskMember* used = nullptr;
        // A swap file is matched through its file system, anything else as a device by its path.
        // The two ways are kept apart so that a file is not compared with device nodes.
        const bool file = ::stat(area.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (file) used = MemberCarrying(disk.Members, st.st_dev, *mounts);
        for (const auto& member : disk.Members)
            if (!file && used == nullptr && PathNamesMember(area, member)) used = &member;
        if (used != nullptr)
            return DiskUse{DiskUse::Kind::Swap,
                           DevicePathOfName(used->Name),
                           file ? "swap file " + area : "swap space",
                           {},
                           direct(*used)};
    }
    // Anything built on the disk reads and writes it behind a restore's back, mounted or not.
    const BlockTree tree(roots);
    // Reached only when no member is mounted or used as swap. For an image file this is where an
    // attached loop device shows up, since it is always a holder there.
    for (const auto& member : disk.Members)
        if (!direct(member))
            return DiskUse{DiskUse::Kind::Held, DevicePathOfName(member.Name),
                           DescribeHolder(tree, member.Name)};
    return std::nullopt;
}

bool DiskHoldsPath(const DiskMembers& disk, const std::string& path, const SystemRoots& roots) {
    struct stat st {};
    // A path that is empty or can not be examined gives false, the same answer as for a path on
    // another disk.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    // Compares the file system under the path with all members, so a directory on a volume built
    // on the disk counts as well as one on its own partitions.
    return MemberCarrying(disk.Members, st.st_dev, ReadMounts(roots.MountInfo)) != nullptr;
}

// Gives an empty name for an image file or a missing path, which callers use to tell that the
// kernel has no entry for it.
std::string BlockNameOfPath(const std::string& path, const SystemRoots& roots) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    return BlockTree(roots).NameOf(st.st_rdev);
}

bool IsPartitionName(const std::string& name, const SystemRoots& roots) {
    return FileExists(BlockTree(roots).Dir(name) + "/partition");
}

std::vector<KernelPartition> KernelPartitionsOf(const std::string& name, const SystemRoots& roots) {
    const BlockTree tree(roots);
    std::vector<KernelPartition> parts;
    for (const auto& part : tree.PartitionsOf(name)) {
        // The kernel counts sizes in 512-byte units whatever the sector size.
        const std::string size = FirstLineOf(tree.Dir(name) + "/" + part + "/size");
        // A size of 2048 units gives 1,048,576 bytes. Text without a number is read as 0, so the
        // partition is still listed, with a size of 0.
        parts.push_back({part, std::strtoull(size.c_str(), nullptr, 10) * 512});
    }
    return parts;
}

} // namespace reelkeep
