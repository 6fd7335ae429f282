#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace reelkeep {

// A mounted file system, as /proc/self/mountinfo lists it.
struct MountedFileSystem {
    dev_t Device = 0;
    std::string MountPoint;
    std::string Source; // what was mounted: "/dev/sdb1", "tmpfs"
};

// The mounted file systems in the kernel's order; nothing when the list cannot be read.
std::optional<std::vector<MountedFileSystem>> TryReadMounts(const std::string& mountinfo);

// The same, empty when the list cannot be read.
std::vector<MountedFileSystem> ReadMounts(const std::string& mountinfo = "/proc/self/mountinfo");

// The first mount point of a device; empty when it is not mounted.
std::string MountPointOf(const std::vector<MountedFileSystem>& mounts, dev_t device);

// A partition the kernel made of a disk: its device number and where it starts.
struct DiskPartitionNode {
    dev_t Device = 0;
    std::uint64_t StartBytes = 0;
};

// The partitions the kernel knows of a disk (none for an image file that no loop device
// serves, or when the kernel made no partition nodes).
std::vector<DiskPartitionNode> PartitionNodesOf(const std::string& diskPath);

} // namespace reelkeep
