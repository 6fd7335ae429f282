#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace reelkeep {

// Where the kernel tells which block devices exist and what uses them; tests point these at a
// tree of their own.
struct SystemRoots {
    std::string Sys = "/sys";
    std::string MountInfo = "/proc/self/mountinfo";
    std::string Swaps = "/proc/swaps";
    std::string Dev = "/dev";
};

// A block device whose data lies on a disk.
struct DiskMember {
    enum class Kind { Disk, Partition, Holder };
    std::string Name; // as /sys/class/block names it: "sdb1", "dm-0", "loop1"
    dev_t Device = 0;
    Kind Role = Kind::Disk;
};

// The devices on a disk, or why they could not be told.
struct DiskMembers {
    std::vector<DiskMember> Members;
    std::string Error; // non-empty: the disk's use can not be judged
};

// The disk with the kernel name `name` ("sdb", "loop0"), its partitions and every device built
// on them: holders (device mapper, RAID, anything in holders/), followed recursively, and loop
// devices whose backing file is one of them or lies on a file system of one of them. A loop
// disk also brings the other loop devices over its backing file.
DiskMembers MembersOfBlockDisk(const std::string& name, const SystemRoots& roots = {});

// The same for a disk path: a block device, or an image file (whose members are the loop
// devices over it).
DiskMembers MembersOfDisk(const std::string& diskPath, const SystemRoots& roots = {});

// Why a disk is in use.
struct DiskUse {
    enum class Kind { Mounted, Swap, Held, Unknown };
    Kind Reason = Kind::Unknown;
    std::string Device;     // "/dev/loop1"; empty for Unknown
    std::string Detail;     // "mounted on /mnt", "swap space", "loop device over /dev/loop0"
    std::string MountPoint; // for Mounted
    bool Direct = false;    // the disk itself or one of its partitions, not a holder
};

// The first use found: a mounted member (the disk and its partitions before holders), a
// member used as swap, then any holder at all. Nothing when the disk is free.
std::optional<DiskUse> FindDiskUse(const DiskMembers& disk, const SystemRoots& roots = {});

// True when the file system that holds `path` lies on the disk.
bool DiskHoldsPath(const DiskMembers& disk, const std::string& path, const SystemRoots& roots = {});

// "/dev/" and the kernel name ("cciss!c0d0" is /dev/cciss/c0d0).
std::string DevicePathOfName(const std::string& name);

// The kernel name of a block device path ("/dev/disk/by-id/..." resolved); empty when the path
// is no block device the kernel lists.
std::string BlockNameOfPath(const std::string& path, const SystemRoots& roots = {});

// True when the kernel name is a partition of a disk.
bool IsPartitionName(const std::string& name, const SystemRoots& roots = {});

// The kernel's partitions of a disk with their sizes in bytes, in name order.
struct KernelPartition {
    std::string Name;
    std::uint64_t Bytes = 0;
};
std::vector<KernelPartition> KernelPartitionsOf(const std::string& name,
                                                const SystemRoots& roots = {});

} // namespace reelkeep
