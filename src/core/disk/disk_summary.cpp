/*
 * Gathers what identifies a disk and words the question asked before it is overwritten.
 * SummariseDisk fills in size, model and partitions, taking the partitions from the kernel first
 * and from the partition table otherwise, and OverwriteQuestion joins them into one text. Both
 * write sizes through SizeText.
 */
#include "disk/disk_summary.h"

#include "common/errors.h"
#include "disk/disk_list.h"
#include "disk/disk_usage.h"
#include "disk/partition_table.h"

#include <cstdio>

namespace reelkeep {

std::string SizeText(std::uint64_t bytes) {
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // The limit is 999.95 because one decimal would round it up to 1000.0: 999,960 bytes give
    // 999.96 kB and so become "1.0 MB". Values beyond the last unit stay in PB.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

DiskSummary SummariseDisk(int number, const std::string& path, const DiskSize& size) {
    DiskSummary disk{number, path, size.Sectors * size.BytesPerSector, DiskModel(path), {}};
    // The name is empty for an image file, which skips the kernel lookup and leads to the
    // partition table.
    const std::string name = BlockNameOfPath(path);
    for (const auto& part :
         name.empty() ? std::vector<KernelPartition>{} : KernelPartitionsOf(name))
        disk.Partitions.push_back(DevicePathOfName(part.Name) + " " + SizeText(part.Bytes));
    if (!disk.Partitions.empty()) return disk;
    try {
        // The sector count is widened to 64 bits before the multiplication, so large partitions do
        // not overflow.
        for (const auto& row : ReadPartitionRows(path, size.BytesPerSector))
            disk.Partitions.push_back(
                "partition " + std::to_string(row.Number) + " " +
                SizeText(std::uint64_t{row.Entry.SecNum} * size.BytesPerSector));
    } catch (const RunError&) {
        // Sector 0 unreadable: the question goes without the partitions.
    }
    return disk;
}

std::string OverwriteQuestion(const DiskSummary& disk) {
    std::string text = "Attention : Do you will lost all old Datas on " + disk.Path +
                       " (Harddisk " + std::to_string(disk.Number) + ", " + SizeText(disk.Bytes);
    if (!disk.Model.empty()) text += ", " + disk.Model;
    text += ") during Restore !";
    if (!disk.Partitions.empty()) {
        text += " Partitions:";
        // The list is left out altogether when no partition is known.
        for (std::size_t i = 0; i < disk.Partitions.size(); ++i)
            text += (i == 0 ? " " : ", ") + disk.Partitions[i];
        text += ".";
    }
    return text + " Continue?";
}

} // namespace reelkeep
