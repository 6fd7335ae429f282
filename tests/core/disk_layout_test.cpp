/*
 * Checks the arithmetic and parsing behind disk images against fixed numbers, without a real disk.
 * A disk size becomes the geometry kept on tape, and a geometry is cut into chunks whose sectors
 * must add up to the whole disk again. The other tests feed handmade bytes and text (a partition
 * table, boot sectors, a mount table, include lines) to the decoders and compare the results. No
 * test shares state with another.
 */
#include "disk/disk_geometry.h"
#include "disk/disk_list.h"
#include "disk/partition_table.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sys/sysmacros.h>

namespace reelkeep {
namespace {

// A chunk is 52,428,800 bytes, so 102,400 sectors of 512 bytes. In the first case nine full chunks
// cover 921,600 sectors and the tenth record carries the other 78,400. Among the refused
// geometries are a sector larger than a chunk and a cylinder count whose product overflows 64
// bits.
TEST(DiskLayout, ChunksOfAnImage) {
    const struct {
        TDiskGeometry geometry;
        std::uint64_t total;
        std::uint64_t records;
        std::uint32_t last;
    } cases[] = {
        {{1'000'000, 12, 1, 1, 512}, 1'000'000, 10, 78'400},
        {{9729, 12, 255, 63, 512}, 156'296'385, 1527, 33'985},
        {{204'800, 12, 1, 1, 512}, 204'800, 2, 0},          // a multiple of a chunk: no short one
        {{1'000'000, 12, 1, 1, 4096}, 1'000'000, 79, 1600}, // 12,800 sectors a chunk
        // 2 TiB and more: 64-bit counts, nothing refused.
        {{4'294'967'296 + 7, 12, 1, 1, 512}, 4'294'967'303, 41944, 4103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        const auto layout = ChunkLayoutOf(c.geometry);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->TotalSectors, c.total);
        EXPECT_EQ(layout->Records(), c.records);
        EXPECT_EQ(layout->LastSectors, c.last);
        // LastSectors is 0 for an exact multiple although the final chunk is then a full one; the
        // sum shows that SectorsOfChunk neither drops that chunk nor counts a sector twice.
        std::uint64_t sum = 0;
        for (std::uint64_t i = 0; i < layout->Records(); ++i)
            sum += layout->SectorsOfChunk(i);
        EXPECT_EQ(sum, c.total);
    }
    // Geometries that give no chunk never start a run.
    for (const TDiskGeometry g :
         {TDiskGeometry{}, TDiskGeometry{10, 12, 255, 63, 0},
          TDiskGeometry{10, 12, 255, 63, 104'857'600}, TDiskGeometry{-5, 12, 255, 63, 512},
          TDiskGeometry{INT64_MAX, 12, 255, 63, 512}})
        EXPECT_FALSE(ChunkLayoutOf(g)) << g.Cylinders << " " << g.BytesPerSector;
}

TEST(DiskLayout, TheImageGeometryCountsEverySector) {
    // 62 whole cylinders of 16,065 sectors and 3,970 behind them.
    const DiskSize odd{1'000'000, 512, 255, 63};
    EXPECT_EQ(CylinderGeometryOf(odd).Cylinders, 62);
    EXPECT_EQ(SectorCountOf(ImageGeometryOf(odd)), 1'000'000u);
    // A disk of whole cylinders keeps its cylinder geometry on tape.
    const DiskSize whole{9729ull * 16065, 512, 255, 63};
    const TDiskGeometry g = ImageGeometryOf(whole);
    EXPECT_EQ(g.Cylinders, 9729);
    EXPECT_EQ(g.TracksPerCylinder, 255u);
    EXPECT_EQ(g.SectorsPerTrack, 63u);
    EXPECT_EQ(CapacityText(g), "76316.59 (Mega Bytes)");
}

TEST(DiskLayout, PartitionEntriesAndBootSectorSerials) {
    std::array<std::uint8_t, 512> mbr{};
    const std::uint8_t entry[16] = {0x80, 1, 0xC1, 10, 7,    254,  0xFF, 0xFE,
                                    0x3F, 0, 0,    0,  0x00, 0x10, 0,    0};
    // Entries take 16 bytes each from byte 446, so 32 bytes further is the third, table[2]. The
    // first stays all zero and must count as unused.
    std::memcpy(mbr.data() + 446 + 32, entry, 16);
    const auto table = DecodePartitionTable(mbr.data());
    EXPECT_FALSE(table[0].Used());
    const PartitionEntry& e = table[2];
    EXPECT_EQ(e.Status, 128);
    // The byte 0xC1 holds two values: its low six bits are the sector, 1, and its top two are bits
    // 8 and 9 of the cylinder. At the end 0xFF gives sector 63 and 768, and 768 + 254 = 1022.
    EXPECT_EQ(e.StartSec, 1);
    EXPECT_EQ(e.StartCyl, 778); // 10 + 192 x 4
    EXPECT_EQ(e.EndSec, 63);
    EXPECT_EQ(e.EndCyl, 1022);
    EXPECT_EQ(e.SecOfs, 63u);
    EXPECT_EQ(e.SecNum, 4096u);

    const struct {
        const char* name;
        std::size_t signatureAt;
        const char* signature;
        std::size_t serialAt;
        const char* serial;
    } cases[] = {
        {"FAT32", 82, "FAT32   ", 67, "1234ABCD"},
        {"FAT16", 54, "FAT16   ", 39, "0BADCAFE"},
        {"NTFS", 3, "NTFS    ", 72, "12345678"},
        {"none: the first four bytes", 3, "EXT", 0, "89ABCDEF"},
    };
    const std::uint8_t value[4] = {0xEF, 0xCD, 0xAB, 0x89};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, 512> boot{};
        std::memcpy(boot.data() + c.signatureAt, c.signature, std::strlen(c.signature));
        const std::string hex = c.serial;
        // The serial is stored lowest byte first but shown highest first, so the hex pairs are
        // taken from the end: for 1234ABCD byte 0 gets CD and byte 3 gets 12.
        for (int i = 0; i < 4; ++i)
            boot[c.serialAt + i] =
                static_cast<std::uint8_t>(std::stoul(hex.substr(6 - 2 * i, 2), nullptr, 16));
        if (c.serialAt == 0) std::memcpy(boot.data(), value, 4);
        EXPECT_EQ(VolumeSerialOf(boot.data()), c.serial);
    }
}

TEST(DiskLayout, PartitionsShowTheMountOfTheirDevice) {
    test::TempDir dir;
    const std::string mountinfo = dir / "mountinfo";
    test::WriteFile(mountinfo, "22 1 0:21 / / rw - overlay overlay rw\n"
                               "30 22 8:1 / /home rw - ext4 /dev/sda1 rw\n"
                               "31 22 8:1 /x /srv/bind rw - ext4 /dev/sda1 rw\n"
                               "32 22 8:3 / /media/my\\040disk rw - vfat /dev/sda3 rw\n"
                               "broken line\n");
    const auto mounts = ReadMounts(mountinfo);
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[3].MountPoint, "/media/my disk");

    std::vector<PartitionRow> rows(3);
    rows[0].Number = 1;
    rows[0].Entry.SecOfs = 2048;
    rows[1].Number = 2;
    rows[1].Entry.SecOfs = 206848; // no node: the kernel made none
    rows[2].Number = 3;
    rows[2].Entry.SecOfs = 272384;
    // Rows and nodes are paired by where they start, not by order: 272,384 x 512 is the first
    // node's offset, so the third row gets device 8:3 and, through that number, its mount.
    const std::vector<DiskPartitionNode> nodes = {{makedev(8, 3), 272384ull * 512},
                                                  {makedev(8, 1), 2048ull * 512}};
    AttachMountPoints(rows, 512, nodes, mounts);
    EXPECT_EQ(rows[0].Label(), "1 = /home"); // the first mount of the device
    EXPECT_EQ(rows[1].Label(), "2");
    EXPECT_EQ(rows[2].Label(), "3 = /media/my disk");
}

TEST(DiskLayout, DiskLinesAreWholeNumbers) {
    // One or two digits must end the line. "harddisk 123" is refused rather than cut to 12, since
    // a shortened number would name another disk.
    const struct {
        const char* line;
        std::optional<int> disk;
    } cases[] = {{"harddisk 0", 0},   {"harddisk 1", 1},       {"harddisk 12", 12},
                 {"harddisk 99", 99}, {"harddisk 123", {}},    {"harddisk x", {}},
                 {"harddisk", {}},    {"harddisk 1a", {}},     {"harddisk -1", {}},
                 {"harddisk1", {}},   {"/home/harddisk 1", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(DiskNumberOfLine(c.line), c.disk) << c.line;
    EXPECT_EQ(DiskLine(12), "harddisk 12");
}

} // namespace
} // namespace reelkeep
