#pragma once

#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

// The highest disk number the hard-disk dialog and the disk line take.
inline constexpr int kMaxDiskNumber = 99;

// The machine's disks in disk number order: the paths of REELKEEP_DISKS (separated by ":";
// block devices or image files) when it is set, else the whole disks of /sys/block in name
// order without RAM disks and unused loop devices.
std::vector<std::string> FindDisks();

// The path of disk `number`; nothing when there is no such disk.
std::optional<std::string> DiskPath(int number);

// The disk number of a disk line: "harddisk " followed by a whole number (0 to 99). Nothing
// for any other text, so "harddisk 12" never names disk 1.
std::optional<int> DiskNumberOfLine(const std::string& line);

// "harddisk " and the number.
std::string DiskLine(int number);

// What the system knows about a disk beyond its size: the vendor and model of a drive, the backing
// file of a loop device; empty when nothing is known.
std::string DiskModel(const std::string& path);

// A disk named by its device path or a link to it (/dev/disk/by-id/...): its disk number, or
// why the path names no disk of the list (a partition, a file, no such path).
struct DiskLookup {
    std::optional<int> Number;
    std::string Refusal;
};
DiskLookup FindDiskByPath(const std::string& path);

} // namespace reelkeep
