#pragma once

#include "disk/disk_devices.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace reelkeep {

// One of the four entries of the partition table at offset 446 of sector 0.
struct PartitionEntry {
    std::uint8_t Status = 0;
    std::uint8_t StartHd = 0;
    std::uint8_t StartSec = 0;
    std::uint16_t StartCyl = 0;
    std::uint8_t PartType = 0;
    std::uint8_t EndHd = 0;
    std::uint8_t EndSec = 0;
    std::uint16_t EndCyl = 0;
    std::uint32_t SecOfs = 0;
    std::uint32_t SecNum = 0;

    bool Used() const { return SecOfs != 0; }
};

inline constexpr std::size_t kPartitionTableOffset = 446;

// Decodes the 16 bytes of one entry (10-bit cylinders from the sector bytes' top bits).
PartitionEntry DecodePartitionEntry(const std::uint8_t* entry);
// The four entries of a master boot record (at least 512 bytes).
std::array<PartitionEntry, 4> DecodePartitionTable(const std::uint8_t* sector0);

// The volume serial of a boot sector (512 bytes) as 8 upper-case hex digits, most significant
// first: at 67 for "FAT32" at 82, at 39 for "FAT" at 54, at 72 for "NTFS" at 3 (the later
// match wins); at 0 when none matches.
std::string VolumeSerialOf(const std::uint8_t* bootSector);

// Reads `count` sectors of `sectorBytes` from `first` on. Gives 0 or the errno of the failure
// (EIO when the disk ends before).
int ReadDiskSectors(const std::string& path, std::uint64_t first, std::uint32_t count,
                    std::uint32_t sectorBytes, std::vector<std::uint8_t>& buffer);

// One row of the hard-disk dialog's grid: a used entry, the serial of its boot sector and the
// mount point of its file system (empty when not mounted).
struct PartitionRow {
    int Number = 0; // 1 to 4
    PartitionEntry Entry;
    std::string Serial;
    std::string MountPoint;

    // Column 0: "1", or "1 = /home" for a mounted partition.
    std::string Label() const;
    // The eleven cells of the row.
    std::vector<std::string> Cells() const;
};

// Fills in the mount point of each row whose partition the kernel knows (a node starting at
// the entry's first sector) and whose device is mounted.
void AttachMountPoints(std::vector<PartitionRow>& rows, std::uint32_t sectorBytes,
                       const std::vector<DiskPartitionNode>& nodes,
                       const std::vector<MountedFileSystem>& mounts);

// The grid's header row.
const std::vector<std::string>& PartitionGridHeader();

// The used entries of a disk's partition table, mounts matched by device number. Throws
// RunError naming the disk when sector 0 cannot be read.
std::vector<PartitionRow> ReadPartitionRows(const std::string& path, std::uint32_t sectorBytes);

} // namespace reelkeep
