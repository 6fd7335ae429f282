#pragma once

#include "tape/tape_description.h"

#include <cstdint>
#include <optional>
#include <string>

namespace reelkeep {

// Bytes of one disk image chunk: one work file and one file record on tape.
inline constexpr std::uint32_t kDiskImageChunkBytes = 52'428'800;

// What the device says about a disk: its exact size and the head/sector figures of its
// cylinder geometry.
struct DiskSize {
    std::uint64_t Sectors = 0;
    std::uint32_t BytesPerSector = 0;
    std::uint32_t Heads = 0;
    std::uint32_t SectorsPerTrack = 0;
};

// A disk whose size could be read, or the reason it could not.
struct DiskSizeRead {
    std::optional<DiskSize> size;
    std::string error; // names the device; empty when read
};

// Reads the size of a block device (sector size and count, heads and sectors per track when
// the drive answers, else 255 and 63) or of a plain image file (512-byte sectors).
DiskSizeRead ReadDiskSize(const std::string& path);

// The geometry shown for a disk: whole cylinders, as the drive counts them.
TDiskGeometry CylinderGeometryOf(const DiskSize& size);

// The geometry stored on tape for an image: its product is the exact sector count, so the
// image covers every sector, also those behind the last whole cylinder. The cylinder
// geometry is kept when it is exact; otherwise one sector per track and one track per
// cylinder.
TDiskGeometry ImageGeometryOf(const DiskSize& size);

// Cylinders x tracks x sectors; nothing for a geometry without sectors or one whose product
// does not fit 64 bits.
std::optional<std::uint64_t> SectorCountOf(const TDiskGeometry& geometry);

// How an image of a geometry is cut into chunks.
struct ChunkLayout {
    std::uint64_t TotalSectors = 0;
    std::uint32_t BytesPerSector = 0;
    std::uint32_t ChunkSectors = 0;
    std::uint64_t FullChunks = 0;
    std::uint32_t LastSectors = 0; // sectors of the short last chunk; 0: none

    std::uint64_t Records() const { return FullChunks + (LastSectors != 0 ? 1 : 0); }
    // Sectors of chunk i (counting from 0).
    std::uint32_t SectorsOfChunk(std::uint64_t i) const {
        return i < FullChunks ? ChunkSectors : LastSectors;
    }
};

// Nothing for a geometry that gives no chunk (no sectors, a sector size of 0 or above a
// chunk).
std::optional<ChunkLayout> ChunkLayoutOf(const TDiskGeometry& geometry);

// "76316.59 (Mega Bytes)": the product in MiB with two decimals.
std::string CapacityText(const TDiskGeometry& geometry);
// The same number without the unit.
std::string MegabytesText(const TDiskGeometry& geometry);

} // namespace reelkeep
