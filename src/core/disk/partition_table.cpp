/*
 * Turns the raw bytes of a disk's sector 0 into the rows of the partition grid. ReadPartitionRows
 * drives the work: it reads sector 0, decodes the four entries, reads each used entry's first
 * sector for a volume serial, and finally matches the rows with the kernel's partition nodes to
 * find mount points. The decoders work on bare byte pointers without length checks, so their
 * callers must supply at least 512 bytes. Nothing is kept between calls except the constant grid
 * header.
 */
#include "disk/partition_table.h"

#include "common/errors.h"
#include "common/full_io.h"
#include "disk/disk_devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// Lower bound for a sector read: the table ends at byte 446 + 4 * 16 = 510, and the signatures and
// serials lie well before that.
constexpr std::uint32_t kBootSectorBytes = 512;

// Builds a little-endian value byte by byte, so neither the host's byte order nor the pointer's
// alignment matters. Each byte is widened first because shifting a promoted int left by 24 could
// reach its sign bit.
std::uint32_t LoadU32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

struct Signature {
    const char* text;
    std::size_t at;
    std::size_t serialAt;
};
// Order counts, since VolumeSerialOf lets a later match replace an earlier one. Only the letters
// given are compared, so "FAT" also matches "FAT12" and "FAT16".
constexpr Signature kSignatures[] = {{"FAT32", 82, 67}, {"FAT", 54, 39}, {"NTFS", 3, 72}};

} // namespace

PartitionEntry DecodePartitionEntry(const std::uint8_t* e) {
    PartitionEntry entry;
    entry.Status = e[0];
    entry.StartHd = e[1];
    entry.StartSec = e[2] & 63;
    // The top two bits of the sector byte are cylinder bits 8 and 9; times 4 moves them there.
    // Bytes 0xC1 and 0xFF give sector 1 and cylinder 768 + 255 = 1023.
    entry.StartCyl = static_cast<std::uint16_t>(e[3] + (e[2] & 192) * 4);
    entry.PartType = e[4];
    entry.EndHd = e[5];
    entry.EndSec = e[6] & 63;
    entry.EndCyl = static_cast<std::uint16_t>(e[7] + (e[6] & 192) * 4);
    entry.SecOfs = LoadU32(e + 8);
    entry.SecNum = LoadU32(e + 12);
    return entry;
}

std::array<PartitionEntry, 4> DecodePartitionTable(const std::uint8_t* sector0) {
    std::array<PartitionEntry, 4> entries;
    for (std::size_t k = 0; k < entries.size(); ++k)
        entries[k] = DecodePartitionEntry(sector0 + kPartitionTableOffset + 16 * k);
    return entries;
}

std::string VolumeSerialOf(const std::uint8_t* boot) {
    std::size_t serialAt = 0;
    for (const Signature& s : kSignatures)
        if (std::memcmp(boot + s.at, s.text, std::strlen(s.text)) == 0) serialAt = s.serialAt;
    char text[9];
    // The serial is stored lowest byte first, so bytes 78 56 34 12 print as "12345678"; the ninth
    // char holds the terminator.
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", boot[serialAt + 3], boot[serialAt + 2],
                  boot[serialAt + 1], boot[serialAt]);
    return text;
}

int ReadDiskSectors(const std::string& path, std::uint64_t first, std::uint32_t count,
                    std::uint32_t sectorBytes, std::vector<std::uint8_t>& buffer) {
    const std::size_t bytes = std::size_t{count} * sectorBytes;
    // The buffer has its full size, zero-filled, even when opening the disk fails.
    buffer.assign(bytes, 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ReadFully(fd, buffer.data(), bytes, first * sectorBytes);
    ::close(fd);
    return error;
}

std::string PartitionRow::Label() const {
    const std::string number = std::to_string(Number);
    return MountPoint.empty() ? number : number + " = " + MountPoint;
}

std::vector<std::string> PartitionRow::Cells() const {
    const PartitionEntry& e = Entry;
    return {Label(),
            std::to_string(e.Status),
            std::to_string(e.StartHd),
            std::to_string(e.StartSec),
            std::to_string(e.StartCyl),
            std::to_string(e.PartType),
            std::to_string(e.EndHd),
            std::to_string(e.EndSec),
            std::to_string(e.EndCyl),
            std::to_string(e.SecOfs),
            std::to_string(e.SecNum)};
}

void AttachMountPoints(std::vector<PartitionRow>& rows, std::uint32_t sectorBytes,
                       const std::vector<DiskPartitionNode>& nodes,
                       const std::vector<MountedFileSystem>& mounts) {
    for (PartitionRow& row : rows) {
        // Widened before multiplying: sector 8388608 at 512 bytes is already 2^32.
        const std::uint64_t startBytes = std::uint64_t{row.Entry.SecOfs} * sectorBytes;
        for (const DiskPartitionNode& node : nodes)
            if (node.StartBytes == startBytes) row.MountPoint = MountPointOf(mounts, node.Device);
    }
}

const std::vector<std::string>& PartitionGridHeader() {
    static const std::vector<std::string> header = {"Partition", "Status",   "StartHd", "StartSec",
                                                    "StartCyl",  "PartType", "EndHd",   "EndSec",
                                                    "EndCyl",    "SecOfs",   "SecNum"};
    return header;
}

std::vector<PartitionRow> ReadPartitionRows(const std::string& path, std::uint32_t sectorBytes) {
    if (sectorBytes < kBootSectorBytes) sectorBytes = kBootSectorBytes;
    std::vector<std::uint8_t> sector;
    if (const int error = ReadDiskSectors(path, 0, 1, sectorBytes, sector); error != 0)
        throw RunError(path + ": " + SystemErrorText(error));
    const auto entries = DecodePartitionTable(sector.data());

    std::vector<PartitionRow> rows;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (!entries[k].Used()) continue;
        PartitionRow row;
        // The number is the slot in the table, not the row's position: with slots 1 and 3 used,
        // the rows are 1 and 3.
        row.Number = static_cast<int>(k) + 1;
        row.Entry = entries[k];
        std::vector<std::uint8_t> boot;
        // An unreadable boot sector only leaves the serial empty; the row is still listed.
        if (ReadDiskSectors(path, entries[k].SecOfs, 1, sectorBytes, boot) == 0)
            row.Serial = VolumeSerialOf(boot.data());
        rows.push_back(row);
    }
    AttachMountPoints(rows, sectorBytes, PartitionNodesOf(path), ReadMounts());
    return rows;
}

} // namespace reelkeep
