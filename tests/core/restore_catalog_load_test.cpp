/*
 * Tests how the catalog of a tape set is loaded, by two routes that must agree. The fast load
 * follows the end marker to the stored catalog; the sequential load walks the set record by record
 * and so also meets the catalog's own record, giving one name more. When the marker or the catalog
 * is no use, the fast load falls back to the sequential one and still counts as loaded. Each test
 * writes a set through the fixture, loads it and compares the sorted names, and mostly checks that
 * buttons and work files are back at rest.
 */
#include "disk/disk_selection.h"
#include "restore/restore_tree.h"
#include "restore/run_frame.h"
#include "restore_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace reelkeep {
namespace {

using test::RestoreFixture;

// Sorted by byte value, the order in which a load returns its names, so the two can be compared
// directly. The packed file is kept apart from the fixture's other files and has to be added by
// itself.
std::vector<std::string> SortedSourcePaths(RestoreFixture& f) {
    std::vector<std::string> paths;
    for (auto& [name, data] : f.files)
        paths.push_back(f.source / name);
    paths.push_back(f.source / f.packedName);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Holds after a fallback as well as after a direct load: the user can start again, and neither the
// catalog's work copy nor the zip file stays behind.
void ExpectLoadEndedCleanly(RestoreFixture& f) {
    EXPECT_TRUE(f.host.IsEnabled(Shown::StartRestoreButton));
    EXPECT_FALSE(f.host.IsVisible(Shown::RestoreCancelButton));
    EXPECT_FALSE(test::Exists(f.program.state.CatalogPath));
    EXPECT_FALSE(test::Exists(f.program.state.ZipPath));
    EXPECT_EQ(f.host.Page(), Shown::RestorePage);
}

TEST(CatalogLoad, FastFromTheCatalogSequentialFromEveryRecord) {
    RestoreFixture f;
    f.WriteSet();

    const CatalogLoad fast = LoadCatalogThroughEndMarker(f.program);
    EXPECT_TRUE(fast.loaded);
    EXPECT_EQ(fast.names, SortedSourcePaths(f)); // the catalog does not list itself
    EXPECT_TRUE(f.host.Text(Shown::StatusLine).starts_with("Catalog createt in "))
        << f.host.Text(Shown::StatusLine);
    ASSERT_TRUE(f.host.Tree(Shown::RestoreTree));
    EXPECT_EQ(f.host.Tree(Shown::RestoreTree)->At(0).text, "/");
    EXPECT_TRUE(f.host.Lines(Shown::RestoreList).empty());
    EXPECT_EQ(f.host.Value(Shown::RestoredFiles), 6);
    ExpectLoadEndedCleanly(f);

    const CatalogLoad sequential = LoadCatalogRecordByRecord(f.program);
    std::vector<std::string> expected = SortedSourcePaths(f);
    expected.push_back(f.program.state.CatalogPath);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sequential.names, expected);
    // The counter follows the records read: the six files and the catalog itself.
    EXPECT_EQ(f.host.Value(Shown::RestoredFiles), 7);
    EXPECT_TRUE(f.host.Lines(Shown::RestoreList).empty());
    ExpectLoadEndedCleanly(f);
}

TEST(CatalogLoad, SequentialLoadPassingOverDataFindsTheCatalogsNamesAcrossTapeChanges) {
    RestoreFixture f(40); // 29 data blocks per tape
    f.writer.Start();
    // The full blocks alone are 20 + 30 + 10 = 60, more than the 58 that two tapes hold, so the
    // set needs at least three.
    f.writer.AddRecord("/d/first.bin", test::Pattern(20 * 32768 + 5, 1));
    f.writer.AddRecord("/d/span.bin", test::Pattern(30 * 32768, 2)); // goes on on tape 2
    f.writer.AddRecord("/d/e/small.txt", "x");
    f.writer.AddRecord("/d/empty", "");
    f.writer.AddRecord("/d/last.bin", test::Pattern(10 * 32768 + 77, 3));
    f.writer.Finish();
    ASSERT_FALSE(f.LaterTapesOfSet().empty()); // the set spans tapes

    const CatalogLoad fast = LoadCatalogThroughEndMarker(f.program);
    const CatalogLoad sequential = LoadCatalogRecordByRecord(f.program);
    std::vector<std::string> expected(fast.names.begin(), fast.names.end());
    // Checked before the comparison, as two loads that lose the same name would otherwise agree.
    ASSERT_EQ(expected.size(), 5u);
    expected.push_back(f.program.state.CatalogPath);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sequential.names, expected);
    EXPECT_TRUE(f.ErrorBoxes().empty());
    ExpectLoadEndedCleanly(f);
}

TEST(CatalogLoad, ALongCatalogGivesEveryRecordWithItsEndAndOneReadInPartGivesNone) {
    // 300 records: the catalog runs over three blocks and records are cut at their ends.
    RestoreFixture f;
    std::vector<std::string> names;
    f.writer.Start();
    for (int i = 0; i < 300; ++i) {
        names.push_back("/long/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt");
        // Lengths run from 0 to 49 bytes, so every fiftieth record is empty.
        f.writer.AddRecord(names.back(), std::string(i % 50, 'x'));
    }
    f.writer.Finish();

    ASSERT_TRUE(LoadCatalogThroughEndMarker(f.program).loaded);
    // A copy, because the next load replaces LoadedRecords; a reference would compare the second
    // load with itself.
    const StoredRecordEnds fast = f.program.tape.LoadedRecords;
    ASSERT_EQ(fast.size(), names.size());
    // Reading every record finds the same ends.
    ASSERT_TRUE(LoadCatalogRecordByRecord(f.program).loaded);
    const StoredRecordEnds& sequential = f.program.tape.LoadedRecords;
    // The catalog's own record is among the sequential load's names but not among these ends, so
    // the count stays 300.
    ASSERT_EQ(sequential.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(fast[i].Name, names[i]) << i;
        EXPECT_EQ(fast.EndOf(i), sequential.EndOf(i)) << i;
    }

    // A block of the catalog that cannot be read: nothing of the catalog counts, and the set
    // is read record by record instead, which the protocol says.
    auto settings = f.drive.ReadSettings();
    // The catalog follows the last file, so the block after that file's end lies inside the
    // catalog, and the file records before it stay readable.
    settings.FailRead[fast.EndOf(names.size() - 1).BlockNumber + 1] = kTapeCrcError;
    f.drive.WriteSettings(settings);
    const CatalogLoad fallen = LoadCatalogThroughEndMarker(f.program);
    EXPECT_TRUE(fallen.loaded);
    EXPECT_EQ(fallen.names.size(), names.size() + 1); // the catalog's own record is listed too
    // The loaded flag is true on both routes; only this one tells which was taken.
    EXPECT_FALSE(f.program.tape.LoadedFromCatalog);
    EXPECT_TRUE(
        f.ProtocolMentions("The catalog of this tape set could not be read; the set is read "
                           "record by record from tape 1."));
    ExpectLoadEndedCleanly(f);
}

TEST(CatalogLoad, AFileStoredTwiceIsListedOnceAndCaseTwinsStayApart) {
    RestoreFixture f;
    f.writer.Start();
    f.writer.AddRecord("/d/x.txt", "1");
    f.writer.AddRecord("/d/X.txt", "2");
    f.writer.AddRecord("/d/x.txt", "3");
    f.writer.Finish();
    // Upper case sorts first by byte value, and the third record adds no second "/d/x.txt".
    EXPECT_EQ(LoadCatalogThroughEndMarker(f.program).names,
              (std::vector<std::string>{"/d/X.txt", "/d/x.txt"}));
}

TEST(CatalogLoad, AMarkerThatLeadsToNoCatalogFallsBackToTheSequentialLoad) {
    RestoreFixture f;
    f.writer.Start();
    f.writer.AddRecord("/d/only.txt", "data");
    // Takes the place of Finish(), so the set has no catalog at all. Block 1, offset 0 is where
    // the first record starts, after the tape description in block 0.
    WriteEndMarker(f.program, f.writer.handle(), TTapePosition{0, 0, 1}); // points at /d/only.txt
    f.writer.handle().reset();

    const CatalogLoad fast = LoadCatalogThroughEndMarker(f.program);
    EXPECT_TRUE(fast.loaded);
    // No extra name here, unlike the fallback above: there is no catalog record to list.
    EXPECT_EQ(fast.names, std::vector<std::string>{"/d/only.txt"});
    EXPECT_TRUE(f.ProtocolMentions("The catalog of this tape set could not be read; the set is read "
                              "record by record from tape 1."));
    EXPECT_FALSE(f.host.Tree(Shown::RestoreTree)->Empty());
    ExpectLoadEndedCleanly(f);
}

TEST(CatalogLoad, ADiskImageTapeShowsItsSourceDiskAndAsksForATarget) {
    RestoreFixture f;
    TTapeDescription d;
    d.SetSetDate(46000.5);
    d.SetTapeNumber(1);
    d.SetDescriptionText("Disk");
    d.SetDiskGeometry({9729, 12, 255, 63, 512});
    WriteTapeDescription(f.program, d);
    // Not loaded, yet not an error: the program waits for a target disk instead, so the failure
    // text must not appear.
    EXPECT_FALSE(LoadCatalogThroughEndMarker(f.program).loaded);
    EXPECT_TRUE(f.Said(kSelectTargetText));
    EXPECT_FALSE(f.Said("Catalog could not load!"));
    // The list that stays empty for a file set shows the geometry here. The capacity is 9729 * 255
    // * 63 * 512 = 80023749120 bytes, divided by 1048576.
    EXPECT_EQ(f.host.Lines(Shown::RestoreList),
              (std::vector<std::string>{"  Cylinder:\t\t\t9729", "  Tracks per Cylinder:\t255",
                                        "  Sectors per Track:\t\t63", "  Bytes per Sector:\t\t512",
                                        "  Mega Bytes Capacity:\t76316.59"}));
    EXPECT_TRUE(f.host.IsVisible(Shown::PartitionTable));
    EXPECT_TRUE(f.program.state.RestoreTargetMode);
}

} // namespace
} // namespace reelkeep
