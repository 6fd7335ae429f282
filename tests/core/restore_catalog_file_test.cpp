/*
 * Checks the way to a tape set's catalog from the bytes up: the layout of one catalog record, the
 * writer that appends such records to the catalog file, the search for the end marker within a
 * block, and LocateCatalog, which finds the catalog's position from the last tape. The marker
 * tests build their blocks in memory, while the LocateCatalog tests use the virtual drive.
 * Positions are the common thread: they are stored in the records, and the end marker carries the
 * one where the catalog starts.
 */
#include "common/errors.h"
#include "restore/catalog_file.h"
#include "restore/end_marker.h"
#include "tape/tape_change.h"
#include "tape/tape_state.h"
#include "tape_stream_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <cstring>

namespace reelkeep {
namespace {

using test::Pattern;
using test::StreamFixture;

TEST(CatalogRecord, NameAndPositionAtTheirOffsets) {
    TCatalogRecord r;
    r.Name = "/data/report.txt";
    r.Position = {256, 77, 65536};
    std::uint8_t bytes[272];
    // Filled with a value other than zero, so that the check of bytes 17 to 255 proves that Store
    // clears the rest of the name field itself.
    std::memset(bytes, 0xEE, sizeof bytes);
    r.Store(bytes);
    EXPECT_EQ(bytes[0], 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 1), 16), "/data/report.txt");
    for (int i = 17; i < 256; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    // The position follows the 256-byte name field as two 4-byte numbers and one of 8 bytes,
    // lowest byte first: 0, 1, 0, 0 is 256, and 0, 0, 1 with five zeros is 65536.
    const std::uint8_t position[16] = {0, 1, 0, 0, 77, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes + 256, position, 16), 0);
    const TCatalogRecord back = TCatalogRecord::Load(bytes);
    EXPECT_EQ(back.Name, r.Name);
    EXPECT_EQ(back.Position, r.Position);
}

TEST(CatalogWriter, OneRecordPerFileNoneForItselfAppendKeepsOldRecords) {
    StreamFixture f;
    CatalogWriter writer(f.program);
    writer.CreateEmpty();
    TFileHeader h;
    h.Name = "/a/one";
    // The record takes its position from the tape's StreamPosition at the time of the call, not
    // from the header, so it has to be set first.
    f.program.tape.StreamPosition = {32768, 0, 5};
    writer.WriteCatalogRecord(h);
    // The catalog's own path gives no record, which is why three calls leave two records.
    h.Name = f.program.state.CatalogPath;
    writer.WriteCatalogRecord(h);
    // A length byte cannot count beyond 255, so the name is cut to that.
    h.Name = std::string(300, 'n');
    writer.WriteCatalogRecord(h);
    writer.Close();
    auto records = ReadCatalogRecords(f.program.state.CatalogPath);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Name, "/a/one");
    EXPECT_EQ(records[0].Position, (TTapePosition{32768, 0, 5}));
    EXPECT_EQ(records[1].Name, std::string(255, 'n'));

    // A torn last record is cut off before new records are appended.
    {
        std::FILE* file = std::fopen(f.program.state.CatalogPath.c_str(), "ab");
        std::fputs("torn", file);
        std::fclose(file);
    }
    // Two records of 272 bytes make 544, and the torn text brings the file to 548. Without the cut
    // back to 544, the new record would start four bytes off and be read wrongly.
    writer.OpenForAppend();
    h.Name = "/b/two";
    writer.WriteCatalogRecord(h);
    writer.Close();
    records = ReadCatalogRecords(f.program.state.CatalogPath);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].Name, "/b/two");
}

TEST(EndMarkerSearch, LastHitInsideTheBlockWinsAndValuesWithZeroBytesSurvive) {
    std::array<std::uint8_t, 32768> block{};
    // Numbers such as 256 and 65536 hold zero bytes in front of others, so a search that took a
    // zero for the end of the marker would lose them. A fill offset of 32768, the full block, is
    // still valid.
    for (const auto& [fill, number] : std::vector<std::pair<std::uint32_t, std::int64_t>>{
             {0, 1}, {256, 65536}, {32749, 0x0100000000LL}, {32768, 39989}}) {
        block.fill(0);
        BuildEndMarker(block.data() + 100, 1, 2);
        BuildEndMarker(block.data() + 32749, fill, number); // "X" at 32750, the last start
        const auto found = FindEndMarker(block.data());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->FillOffset, fill);
        EXPECT_EQ(found->BlockNumber, number);
    }
    block.fill(0);
    BuildEndMarker(block.data() + 100, 1, 2);
    block[32751] = 'X'; // a start behind 32750 is not searched
    // These six bytes stay inside the block, but from 32751 only 17 are left, one fewer than from
    // the last start searched. The marker at 100 is found instead.
    std::memcpy(block.data() + 32751, "XENDEX", 6);
    EXPECT_EQ(FindEndMarker(block.data())->BlockNumber, 2);
}

TEST(EndMarkerSearch, HitsWithAPositionOutsideTheStreamArePassedOver) {
    std::array<std::uint8_t, 32768> block{};
    // One past the block size, the largest 32-bit value and a negative block number. Each bad
    // marker lies behind the good one and would win by its place alone, so the search has to go on
    // to the earlier hit, or give nothing where there is none.
    for (const auto& [fill, number] : std::vector<std::pair<std::uint32_t, std::int64_t>>{
             {32769, 5}, {0xFFFFFFFFu, 5}, {10, -1}}) {
        block.fill(0);
        BuildEndMarker(block.data() + 100, 1, 2);
        BuildEndMarker(block.data() + 5000, fill, number);
        const auto found = FindEndMarker(block.data());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->FillOffset, 1u);
        EXPECT_EQ(found->BlockNumber, 2);
        block.fill(0);
        BuildEndMarker(block.data() + 5000, fill, number);
        EXPECT_FALSE(FindEndMarker(block.data()));
    }
}

TEST(LocateCatalog, TheLastTapeIsLoadedFromTheMagazineOrAskedFor) {
    for (bool inMagazine : {true, false}) {
        SCOPED_TRACE(inMagazine);
        StreamFixture f(20);
        TapeHandle h = f.StartSet();
        f.Write(h, Pattern(12 * 32768, 1)); // runs on to tape 2
        // Taken before the end marker is written, as this is the position the marker carries and
        // LocateCatalog must return.
        const TTapePosition catalog = f.program.tape.StreamPosition;
        WriteEndMarker(f.program, h, catalog);
        h.reset();

        // The search starts with the wrong tape in the drive, since the end marker is on tape 2.
        f.drive.Load("tape1");
        // Out of the magazine, tape 2 comes only from the operator.
        const std::string outside = f.drive.ImagePath("tape2") + ".out";
        if (!inMagazine)
            ASSERT_EQ(std::rename(f.drive.ImagePath("tape2").c_str(), outside.c_str()), 0);
        int asked = 0;
        f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
            if (m.text == "Catalog not on this Tape! Please insert the last Tape of your Tapeset "
                          "and press then ok!") {
                ++asked;
                // Plays the operator: the image gets its name back and is loaded before the
                // handler returns, so that tape 2 is in the drive when LocateCatalog goes on.
                std::rename(outside.c_str(), f.drive.ImagePath("tape2").c_str());
                f.drive.Load("tape2");
            }
            return std::nullopt;
        };
        const auto found = LocateCatalog(f.program);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, catalog);
        EXPECT_EQ(asked, inMagazine ? 0 : 1);
        const auto protocol = f.host.Lines(Shown::ProtocolLog);
        const bool said =
            std::find(protocol.begin(), protocol.end(),
                      "Autoloader: cartridge tape2 with Tape 2 loaded") != protocol.end();
        EXPECT_EQ(said, inMagazine);
    }
}

TEST(LocateCatalog, WithoutDriveGivesNothingInsteadOfAskingForEver) {
    StreamFixture f;
    auto settings = f.drive.ReadSettings();
    settings.NoMedium = true;
    f.drive.WriteSettings(settings);
    // With no medium to read, the search must end by itself with an empty result and the cancel
    // flag set.
    EXPECT_FALSE(LocateCatalog(f.program));
    EXPECT_TRUE(f.program.state.CancelFlag);
}

} // namespace
} // namespace reelkeep
