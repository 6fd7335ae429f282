// The checksums a backup writes, recomputed from the cartridge image: every record's data
// checksum where its header, its catalog record or the next header carries it; files that
// changed while they were saved; and the files a refused block takes with it.
#include "backup_fixture.h"
#include "common/crc32c.h"
#include "disk_fixture.h"
#include "restore/catalog_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::NamesOf;
using test::Pattern;

// One record as it stands in the stream of tape 1.
struct RawRecord {
    TFileHeader header;
    bool intact = false; // its header's checksum extension
    std::uint32_t dataCrc = 0;
};

std::uint32_t CrcOf(const std::string& bytes) {
    return Crc32c(0, bytes.data(), bytes.size());
}

// The records of tape 1 from block 1 to the end marker, read from the image as a reader
// without Reelkeep's code would.
std::vector<RawRecord> RawRecords(BackupFixture& f) {
    const std::string stream = f.Image("tape1").substr(kTapeBlockSize);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::vector<RawRecord> records;
    for (std::size_t at = 0; at + 7 <= stream.size();) {
        if (stream.compare(at, 7, std::string("\x06XENDEX", 7)) == 0) return records;
        EXPECT_LE(at + kFileHeaderSize, stream.size());
        RawRecord record;
        record.header = TFileHeader::Load(bytes + at);
        record.intact = HasIntactExtension(bytes + at);
        at += kFileHeaderSize;
        EXPECT_LE(at + record.header.DataSize, stream.size()) << record.header.Name;
        record.dataCrc = CrcOf(stream.substr(at, record.header.DataSize));
        at += record.header.DataSize;
        records.push_back(record);
    }
    ADD_FAILURE() << "no end marker on tape 1";
    return records;
}

// The checksum words of the catalog on tape, by name.
std::map<std::string, std::uint32_t> CatalogWords(BackupFixture& f) {
    std::map<std::string, std::uint32_t> words;
    for (const TCatalogRecord& record : f.ReadBack().catalog)
        words[record.Name] = record.Position.Reserved;
    return words;
}

// Checks what every record carries: an intact extension, its own checksum where the header
// holds one, the one in front of it in the next header, its catalog word; the catalog's record
// last, carrying its checksum itself. `changed` names the files flagged as changed.
void ExpectChain(BackupFixture& f, const std::vector<RawRecord>& records,
                 const std::vector<std::string>& changed = {}) {
    const auto words = CatalogWords(f);
    ASSERT_FALSE(records.empty());
    const RawRecord& catalog = records.back();
    EXPECT_EQ(catalog.header.Name, f.program.state.CatalogPath);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RawRecord& r = records[i];
        const TFileHeader& h = r.header;
        SCOPED_TRACE(h.Name);
        EXPECT_TRUE(r.intact);
        const bool isChanged = std::find(changed.begin(), changed.end(), h.Name) != changed.end();
        if (!isChanged) {
            EXPECT_FALSE(h.Flags & kHeaderChanged);
        }
        if (h.Flags & kHeaderDataCrc) {
            EXPECT_EQ(h.DataCrc, r.dataCrc);
        }
        if (i > 0) {
            ASSERT_TRUE(h.Flags & kHeaderPreviousCrc);
            EXPECT_EQ(h.PreviousCrc, records[i - 1].dataCrc);
            const bool before = std::find(changed.begin(), changed.end(),
                                          records[i - 1].header.Name) != changed.end();
            EXPECT_EQ((h.Flags & kHeaderPreviousChanged) != 0, before);
        }
        if (&r == &catalog) {
            EXPECT_TRUE(h.Flags & kHeaderDataCrc); // nothing behind it carries it
            EXPECT_FALSE(h.Flags & kHeaderCatalogCrc);
            continue;
        }
        EXPECT_TRUE(h.Flags & kHeaderCatalogCrc);
        ASSERT_EQ(words.count(h.Name), 1u);
        EXPECT_EQ(words.at(h.Name), isChanged ? ~r.dataCrc : r.dataCrc);
    }
}

bool HasFlag(const RawRecord& r, std::uint8_t flag) {
    return (r.header.Flags & flag) != 0;
}

TEST(BackupChecksums, EveryRecordsDataChecksumStandsWhereItsHeaderSays) {
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        BackupFixture f;
        f.program.job.Softcompression = packed;
        const std::string small = f.Put("small.txt", Pattern(5000, 1));
        const std::string big = f.Put("big.bin", Pattern(1536 * 1024, 2)); // streams when plain
        const std::string empty = f.Put("empty", "");
        f.program.job.IncludeList = {small, big, empty};
        ASSERT_TRUE(StartBackupRun(f.program));
        EXPECT_EQ(f.program.state.FilesNotSaved, 0);

        std::vector<RawRecord> records = RawRecords(f);
        ASSERT_EQ(records.size(), 4u);
        ExpectChain(f, records);
        EXPECT_FALSE(HasFlag(records[0], kHeaderPreviousCrc)); // the first of the set
        EXPECT_TRUE(HasFlag(records[0], kHeaderDataCrc));      // read ahead into memory
        // A plain file over 1 MiB streams to tape behind its header: its checksum follows.
        EXPECT_EQ(HasFlag(records[1], kHeaderDataCrc), packed);
        EXPECT_EQ(records[1].header.Packed, packed);
        for (const RawRecord& r : records)
            EXPECT_FALSE(HasFlag(r, kHeaderChanged | kHeaderPreviousChanged)) << r.header.Name;

        // An append carries the old catalog forward: the new catalog's checksum covers it, and
        // the first record written after the old ones has none in front of it.
        const std::string later = f.Put("later.txt", "appended");
        f.program.job.Append = true;
        f.program.job.IncludeList = {later};
        LoadTapeDescription(f.program);
        ASSERT_TRUE(f.program.state.DescriptionValid);
        ASSERT_TRUE(StartBackupRun(f.program));
        EXPECT_EQ(f.program.state.FilesNotSaved, 0);
        records = RawRecords(f);
        ASSERT_EQ(records.size(), 5u);
        EXPECT_EQ(records[3].header.Name, later);
        EXPECT_FALSE(HasFlag(records[3], kHeaderPreviousCrc));
        EXPECT_EQ(records[4].header.PreviousCrc, records[3].dataCrc);
        EXPECT_EQ(records[4].header.DataCrc, records[4].dataCrc);
        EXPECT_EQ(CatalogWords(f).size(), 4u);
        ExpectChain(f, {records[3], records[4]});
    }
}

// The catalog writer's checksum covers the work file as it stands, through batches written,
// an append that carries records forward and records dropped from the buffer or the file.
TEST(BackupChecksums, TheCatalogChecksumFollowsTheWorkFile) {
    BackupFixture f;
    const std::string& path = f.program.state.CatalogPath;
    const auto fileCrc = [&] { return CrcOf(test::ReadFile(path)); };
    TFileHeader header;
    CatalogWriter writer(f.program);
    writer.CreateEmpty();
    for (std::uint32_t i = 0; i < 500; ++i) { // two batches reach the file, the rest waits
        header.Name = "/d/f" + std::to_string(i);
        writer.WriteCatalogRecord(header, i);
    }
    EXPECT_EQ(writer.RecordCount(), 500u);
    writer.Close();
    EXPECT_EQ(writer.DataCrc(), fileCrc());

    writer.OpenForAppend();
    EXPECT_EQ(writer.DataCrc(), fileCrc());
    for (std::uint32_t i = 500; i < 510; ++i) {
        header.Name = "/d/f" + std::to_string(i);
        writer.WriteCatalogRecord(header, i);
    }
    writer.DropRecordsFrom(505); // in the buffer
    EXPECT_EQ(writer.RecordCount(), 505u);
    writer.DropRecordsFrom(300); // in the file
    EXPECT_EQ(writer.RecordCount(), 300u);
    writer.Close();
    EXPECT_EQ(writer.DataCrc(), fileCrc());
    const std::vector<TCatalogRecord> records = ReadCatalogRecords(path);
    ASSERT_EQ(records.size(), 300u);
    EXPECT_EQ(records.back().Name, "/d/f299");
    EXPECT_EQ(records.back().Position.Reserved, 299u);
}

// A disk image stores no catalog: every chunk's checksum is on tape, in its own header where
// the chunk was in memory before its header (packed, and the last one, which only the end
// marker follows), else in the next chunk's header (plain chunks streamed from the disk).
TEST(BackupChecksums, EveryChunkOfADiskImageCarriesItsChecksum) {
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        BackupFixture f(8000);
        const std::string image = f.dir / "disk.img";
        test::MakeImage(image, 2 * 102'400 + 100); // two whole chunks and a short one
        test::Poke(image, 0, "first sector");
        test::Poke(image, 102'400 * 512, "in the second chunk");
        const test::DiskList disks({image});
        f.program.job.IncludeList = {"harddisk 0"};
        f.program.job.Softcompression = packed;
        ASSERT_TRUE(StartBackupRun(f.program)) << ::testing::PrintToString(f.host.MessageTexts());

        const std::vector<RawRecord> records = RawRecords(f);
        ASSERT_EQ(records.size(), 3u);
        for (std::size_t k = 0; k < records.size(); ++k) {
            const RawRecord& r = records[k];
            SCOPED_TRACE("chunk " + std::to_string(k + 1));
            EXPECT_TRUE(r.intact);
            EXPECT_EQ(r.header.Packed, packed);
            const bool ownChecksum = packed || k + 1 == records.size();
            EXPECT_EQ(HasFlag(r, kHeaderDataCrc), ownChecksum);
            if (ownChecksum) EXPECT_EQ(r.header.DataCrc, r.dataCrc);
            EXPECT_FALSE(HasFlag(r, kHeaderCatalogCrc | kHeaderChanged | kHeaderPreviousChanged));
            EXPECT_EQ(HasFlag(r, kHeaderPreviousCrc), k > 0);
            if (k > 0) EXPECT_EQ(r.header.PreviousCrc, records[k - 1].dataCrc);
        }
    }
}

// The drive refuses the last block, where the small files end and the end marker stands:
// every file in it is named as not saved.
TEST(BackupChecksums, ARefusedLastBlockNamesTheFilesThatEndInIt) {
    BackupFixture f;
    const std::string a = f.Put("a.txt", Pattern(1000, 1));
    const std::string b = f.Put("b.txt", Pattern(2000, 2));
    f.program.job.IncludeList = {a, b};
    auto settings = f.drive.ReadSettings();
    settings.FailWrite[1] = kTapeWriteFault; // the only data block
    f.drive.WriteSettings(settings);
    EXPECT_FALSE(StartBackupRun(f.program));
    EXPECT_EQ(f.ProtocolCount("Skipped: " + a), 1);
    EXPECT_EQ(f.ProtocolCount("Skipped: " + b), 1);
    EXPECT_EQ(f.ProtocolCount("  The tape drive did not take the last block"), 2);
    EXPECT_EQ(f.program.state.FilesNotSaved, 2);
    EXPECT_FALSE(std::filesystem::exists(f.program.state.CatalogPath));
}

} // namespace
} // namespace reelkeep
