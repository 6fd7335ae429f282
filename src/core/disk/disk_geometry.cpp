/*
 * Measures a disk or image file and expresses its size as a geometry, a sector count, a chunk
 * layout and display text. ReadDiskSize supplies the size from which the two geometry functions
 * build their result. The remaining functions see only the geometry and multiply its fields back
 * into a sector count, so sectors lost in rounding to whole cylinders are missing from their
 * results too.
 */
#include "disk/disk_geometry.h"

#include "common/byte_units.h"
#include "common/errors.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

constexpr std::uint32_t kImageFileSectorBytes = 512;
constexpr std::uint32_t kDefaultHeads = 255;
constexpr std::uint32_t kDefaultSectorsPerTrack = 63;

std::string OpenFailureText(const std::string& path, int error) {
    std::string text = path + ": " + SystemErrorText(error);
    if (error == EACCES || error == EPERM)
        text += " (reading a whole disk needs root or membership of the disk group)";
    return text;
}

} // namespace

DiskSizeRead ReadDiskSize(const std::string& path) {
    DiskSizeRead result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = OpenFailureText(path, errno);
        return result;
    }
    struct stat st {};
    DiskSize size;
    // These defaults stand for image files and for block devices whose driver reports no usable
    // geometry.
    size.Heads = kDefaultHeads;
    size.SectorsPerTrack = kDefaultSectorsPerTrack;
    if (::fstat(fd, &st) != 0) {
        result.error = path + ": " + SystemErrorText(errno);
    } else if (S_ISREG(st.st_mode)) {
        size.BytesPerSector = kImageFileSectorBytes;
        // A trailing part of a sector is not counted: 1000 bytes make one sector.
        size.Sectors = static_cast<std::uint64_t>(st.st_size) / kImageFileSectorBytes;
    } else if (S_ISBLK(st.st_mode)) {
        int sectorBytes = 0;
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKSSZGET, &sectorBytes) != 0 || ::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            // A sector size that is not positive sets no error here; the counts stay zero and the
            // check after closing reports it.
            result.error = path + ": " + SystemErrorText(errno);
        } else if (sectorBytes > 0) {
            size.BytesPerSector = static_cast<std::uint32_t>(sectorBytes);
            size.Sectors = bytes / size.BytesPerSector;
        }
        hd_geometry geo{};
        // Failure here is no error, since the defaults remain. Zero heads or sectors are passed
        // over because they would make a cylinder of no sectors.
        if (::ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
            size.Heads = geo.heads;
            size.SectorsPerTrack = geo.sectors;
        }
    } else {
        result.error = path + ": not a disk (neither a block device nor an image file)";
    }
    ::close(fd);
    if (result.error.empty() && (size.Sectors == 0 || size.BytesPerSector == 0))
        result.error = path + ": the disk holds no sectors";
    if (result.error.empty()) result.size = size;
    return result;
}

// Rounds down to whole cylinders. With 255 heads and 63 sectors a cylinder has 16065 sectors, so
// 1000000 sectors give 62 cylinders, which cover 996030; the last 3970 are not represented.
TDiskGeometry CylinderGeometryOf(const DiskSize& size) {
    TDiskGeometry g;
    const std::uint64_t perCylinder = std::uint64_t{size.Heads} * size.SectorsPerTrack;
    if (perCylinder == 0) return g;
    g.Cylinders = static_cast<std::int64_t>(size.Sectors / perCylinder);
    g.MediaType = 12; // a fixed hard disk
    g.TracksPerCylinder = size.Heads;
    g.SectorsPerTrack = size.SectorsPerTrack;
    g.BytesPerSector = size.BytesPerSector;
    return g;
}

TDiskGeometry ImageGeometryOf(const DiskSize& size) {
    TDiskGeometry g = CylinderGeometryOf(size);
    const std::uint64_t perCylinder = std::uint64_t{size.Heads} * size.SectorsPerTrack;
    if (perCylinder != 0 && size.Sectors % perCylinder == 0) return g;
    // Cylinders of a single sector keep the count exact: 1000000 sectors become 1000000 x 1 x 1
    // where whole cylinders would lose some.
    g.Cylinders = static_cast<std::int64_t>(size.Sectors);
    g.MediaType = 12;
    g.TracksPerCylinder = 1;
    g.SectorsPerTrack = 1;
    g.BytesPerSector = size.BytesPerSector;
    return g;
}

std::optional<std::uint64_t> SectorCountOf(const TDiskGeometry& geometry) {
    // Tested before the cast, which would turn a negative number into a huge count.
    if (geometry.Cylinders <= 0) return std::nullopt;
    std::uint64_t count = 0;
    // A product that wrapped round could pass for a small, plausible disk, so overflow yields
    // nothing instead.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(geometry.Cylinders),
                               std::uint64_t{geometry.TracksPerCylinder}, &count) ||
        __builtin_mul_overflow(count, std::uint64_t{geometry.SectorsPerTrack}, &count) ||
        count == 0)
        return std::nullopt;
    return count;
}

std::optional<ChunkLayout> ChunkLayoutOf(const TDiskGeometry& geometry) {
    const auto total = SectorCountOf(geometry);
    if (!total || geometry.BytesPerSector == 0) return std::nullopt;
    ChunkLayout layout;
    layout.TotalSectors = *total;
    layout.BytesPerSector = geometry.BytesPerSector;
    layout.ChunkSectors = kDiskImageChunkBytes / geometry.BytesPerSector;
    // A sector larger than a chunk gives zero here, and the divisions below would then divide by
    // zero.
    if (layout.ChunkSectors == 0) return std::nullopt;
    layout.FullChunks = *total / layout.ChunkSectors;
    // Zero when the chunks divide evenly. With 128 sectors to a chunk, 1000 sectors are 7 full
    // chunks and 104 left over.
    layout.LastSectors = static_cast<std::uint32_t>(*total % layout.ChunkSectors);
    return layout;
}

std::string MegabytesText(const TDiskGeometry& geometry) {
    const auto sectors = SectorCountOf(geometry);
    // Whole MiB and hundredths in integers, so disks of any size show exact digits.
    const unsigned __int128 bytes =
        sectors ? static_cast<unsigned __int128>(*sectors) * geometry.BytesPerSector : 0;
    // Adding half a unit rounds to the nearest hundredth: 1000000 sectors of 512 bytes give 48828,
    // shown as "488.28". The 128-bit type leaves room for the factor of 100.
    const unsigned __int128 hundredths = (bytes * 100 + kMebibyte / 2) / kMebibyte;
    char text[64];
    // The separator follows the C locale in force, so the text may hold a comma and should not be
    // parsed as a plain number.
    const char* point = localeconv()->decimal_point;
    std::snprintf(text, sizeof text, "%llu%s%02u",
                  static_cast<unsigned long long>(hundredths / 100), point ? point : ".",
                  static_cast<unsigned>(hundredths % 100));
    return text;
}

std::string CapacityText(const TDiskGeometry& geometry) {
    return MegabytesText(geometry) + " (Mega Bytes)";
}

} // namespace reelkeep
