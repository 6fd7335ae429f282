#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace reelkeep {

// A mounted file system, as /proc/self/mountinfo lists it.
struct MountedFileSystem {
    dev_t Device = 0;
    std::string MountPoint;
};

// The mounted file systems in the kernel's order; empty when the list cannot be read.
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

// Every device whose data lies on the disk: the disk itself (for an image file: the loop
// devices over it), its partitions and the devices built on them (device mapper, RAID).
std::vector<dev_t> DevicesOnDisk(const std::string& diskPath);

// True when the file system that holds `path` lies on the disk.
bool DiskHoldsPath(const std::string& diskPath, const std::string& path);

// The mount points of the file systems that lie on the disk.
std::vector<std::string> MountsOnDisk(const std::string& diskPath);

} // namespace reelkeep
