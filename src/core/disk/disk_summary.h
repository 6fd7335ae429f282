#pragma once

#include "disk/disk_geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace reelkeep {

// What the operator is shown of a disk before it is overwritten: a device path stays the same
// while disk numbers move as devices come and go.
struct DiskSummary {
    int Number = 0;
    std::string Path;
    std::uint64_t Bytes = 0;
    std::string Model;                   // vendor and model, or what a loop device is over
    std::vector<std::string> Partitions; // "/dev/sdb1 100.0 GB"; "partition 1 ..." from sector 0
};

// The kernel's partitions of the disk, or the used entries of its partition table when the
// kernel made none (an image file).
DiskSummary SummariseDisk(int number, const std::string& path, const DiskSize& size);

// Bytes in decimal units with one decimal: "500.1 GB", "2.1 MB".
std::string SizeText(std::uint64_t bytes);

// "Attention : Do you will lost all old Datas on /dev/sdb (Harddisk 1, 500.1 GB, WDC
// WD5000AAKX) during Restore ! Partitions: /dev/sdb1 100.0 GB, /dev/sdb2 400.1 GB. Continue?"
std::string OverwriteQuestion(const DiskSummary& disk);

} // namespace reelkeep
