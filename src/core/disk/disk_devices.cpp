/*
 * Reads the kernel's own text files to tell which file systems are mounted and which partitions a
 * disk has. For partitions, a disk path is first resolved to its whole block devices, then each
 * device to its sysfs directory, where the partitions are subdirectories. Whatever cannot be read
 * or parsed is left out without an error; only TryReadMounts lets the caller tell an unreadable
 * list from an empty one.
 */
#include "disk/disk_devices.h"

#include "common/text_file.h"
#include "disk/sysfs_files.h"

#include <climits>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace reelkeep {
namespace {

// The entry, such as "/sys/dev/block/8:0", is a symbolic link; it is resolved to the device's real
// directory. Empty when the kernel has no such device.
std::string SysfsDirOf(dev_t device) {
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char resolved[PATH_MAX];
    if (::realpath(link.c_str(), resolved) == nullptr) return {};
    return resolved;
}

// The block devices that carry the disk's data: the device itself, or the loop devices over
// an image file.
std::vector<dev_t> WholeDevicesOf(const std::string& diskPath) {
    struct stat st {};
    if (::stat(diskPath.c_str(), &st) != 0) return {};
    if (S_ISBLK(st.st_mode)) return {st.st_rdev};
    // More than one loop device may serve the same image, so its partitions can turn up once for
    // each of them.
    std::vector<dev_t> devices;
    if (!S_ISREG(st.st_mode)) return devices;
    char resolved[PATH_MAX];
    // The kernel reports the backing file as an absolute path, so a relative path or a link would
    // never match unresolved.
    if (::realpath(diskPath.c_str(), resolved) == nullptr) return devices;
    for (const auto& name : DirectoryEntries("/sys/block")) {
        if (!name.starts_with("loop")) continue;
        if (FirstLineOf("/sys/block/" + name + "/loop/backing_file") != resolved) continue;
        dev_t device = 0;
        if (ParseDeviceNumber(FirstLineOf("/sys/block/" + name + "/dev"), device))
            devices.push_back(device);
    }
    return devices;
}

} // namespace

std::optional<std::vector<MountedFileSystem>> TryReadMounts(const std::string& mountinfo) {
    std::vector<std::string> lines;
    try {
        lines = ReadTextLines(mountinfo);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<MountedFileSystem> mounts;
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::string id, parent, device, root, point;
        // The kernel writes a blank inside a path as "\040", so splitting at blanks is reliable,
        // and unescaping has to come after it.
        if (!(in >> id >> parent >> device >> root >> point)) continue;
        MountedFileSystem mount;
        if (!ParseDeviceNumber(device, mount.Device)) continue;
        mount.MountPoint = UnescapeOctal(point);
        // Optional fields up to "-", then the file system type and the source.
        for (std::string field; in >> field;) {
            if (field != "-") continue;
            std::string type, source;
            // A line that ends early still counts as a mount, with its source left empty.
            if (in >> type >> source) mount.Source = UnescapeOctal(source);
            break;
        }
        mounts.push_back(mount);
    }
    return mounts;
}

std::vector<MountedFileSystem> ReadMounts(const std::string& mountinfo) {
    return TryReadMounts(mountinfo).value_or(std::vector<MountedFileSystem>{});
}

std::string MountPointOf(const std::vector<MountedFileSystem>& mounts, dev_t device) {
    for (const auto& mount : mounts)
        if (mount.Device == device) return mount.MountPoint;
    return {};
}

std::vector<DiskPartitionNode> PartitionNodesOf(const std::string& diskPath) {
    std::vector<DiskPartitionNode> nodes;
    for (const dev_t whole : WholeDevicesOf(diskPath)) {
        const std::string dir = SysfsDirOf(whole);
        if (dir.empty()) continue;
        for (const auto& child : DirectoryEntries(dir)) {
            const std::string sub = dir + "/" + child;
            // Only partition directories hold this file; siblings such as "queue" do not.
            if (!FileExists(sub + "/partition")) continue;
            DiskPartitionNode node;
            const std::string start = FirstLineOf(sub + "/start");
            if (start.empty() || !ParseDeviceNumber(FirstLineOf(sub + "/dev"), node.Device))
                continue;
            // The kernel counts partition starts in 512-byte units whatever the sector size.
            node.StartBytes = std::strtoull(start.c_str(), nullptr, 10) * 512;
            nodes.push_back(node);
        }
    }
    return nodes;
}

} // namespace reelkeep
