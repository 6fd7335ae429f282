/*
 * Checks which files of the source reach the tape and what the protocol says about those that do
 * not. FileIsIncluded is asked directly for the path rules; the other tests run a backup and
 * compare the protocol with the records and catalog from ReadBack. The walk tests share one
 * expectation: a file that is skipped or changes underway must not fail the run or disturb the
 * records behind it.
 */
#include "backup/file_inclusion.h"
#include "backup_fixture.h"
#include "job/job_options.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::NamesOf;
using test::Pattern;
using test::TapeContents;

TEST(FileIsIncluded, PrefixRuleAndWorkDirectoryRule) {
    BackupFixture f;
    const ProgramState& s = f.program.state;
    // The entries are compared as plain, case-sensitive prefixes. The final slash of "/data/temp/"
    // is what keeps "/data/temp2/y.txt" included, while "/data/a.txt" without one also takes
    // "/data/a.txt.bak" along.
    f.program.job.ExcludeList = {"/data/temp/", "/data/a.txt", "", "/Mixed/"};
    const struct {
        std::string path;
        bool included;
    } cases[] = {
        {"/data/temp/x/y.txt", false},
        {"/data/temp2/y.txt", true},
        {"/data/a.txt", false},
        {"/data/a.txt.bak", false}, // a prefix, not a name
        {"/data/b.txt", true},
        {"/mixed/file", true}, // case counts: a different directory on Linux
        {"/Mixed/file", false},
        {s.CatalogPath, true},
        {s.HeaderPath, true},
        {s.ZipPath, false},
        {s.WorkDir + "leftover", false},
        {"/copy" + s.WorkDir + "x", false}, // the work directory anywhere in the path
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileIsIncluded(f.program.state, f.program.job, c.path), c.included) << c.path;

    f.program.job.ExcludeList = {"/data/temp"}; // without the slash: both trees
    EXPECT_FALSE(FileIsIncluded(f.program.state, f.program.job, "/data/temp/x"));
    EXPECT_FALSE(FileIsIncluded(f.program.state, f.program.job, "/data/temp2/x"));
}

TEST(SourceWalk, FilesThatCannotBeStoredAreSkippedWithAReason) {
    BackupFixture f;
    const std::string good = f.Put("good", "kept");
    // A name the tape's 255-byte field cannot hold.
    const std::string longDir = std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
    const std::string longPath = f.Put(longDir + "file", "too long a name");
    ASSERT_GT(longPath.size(), 255u);
    // A directory named without its final slash is a file that cannot be read.
    const std::string fifo = f.src + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Entries listed by name are handled more strictly than those met during a walk: a fifo named
    // here counts as skipped, while one found inside a tree is merely passed over.
    f.program.job.IncludeList = {longPath, f.src + "sub", fifo, good};
    f.Put("sub/inner", "x");
    f.program.job.ShortProtocoll = true; // "Skipped: " lines stay

    // Three of the four entries fail, yet the run succeeds, since skipping a file is not an error
    // of the backup.
    EXPECT_TRUE(StartBackupRun(f.program));
    EXPECT_TRUE(f.ProtocolHasLine("Skipped: " + longPath + " <0 KBytes> "));
    EXPECT_TRUE(f.ProtocolHasLine("  The path is longer than 255 bytes."));
    EXPECT_TRUE(f.ProtocolHasLine("Skipped: " + f.src + "sub <0 KBytes> "));
    EXPECT_TRUE(f.ProtocolHasLine("Skipped: " + fifo + " <0 KBytes> "));
    EXPECT_TRUE(f.ProtocolHasLine("  Not a regular file."));
    EXPECT_TRUE(f.ProtocolHasLine("3 Files skipped."));
    EXPECT_FALSE(f.ProtocolHasLine(good + " <0 KBytes> ")); // "Short Protocoll"

    TapeContents tape = f.ReadBack();
    // Also shows that "sub" was not entered: sub/inner exists but is missing from the tape.
    EXPECT_EQ(NamesOf(tape.files), std::vector<std::string>{good});
    EXPECT_EQ(NamesOf(tape.catalog), std::vector<std::string>{good});
}

// The header with the size goes to tape before the data, so exactly that many bytes have to
// follow, whatever happens to the file meanwhile. Otherwise the next record would be looked for at
// the wrong place.
TEST(SourceWalk, FileChangingWhileSavedKeepsItsHeaderSize) {
    constexpr std::size_t kSize = 4 * 1048576; // over 100 pieces: the copy pumps messages
    const struct {
        const char* name;
        bool shrink;
    } cases[] = {{"shrinks", true}, {"grows", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupFixture f;
        const std::string original = Pattern(kSize, 9);
        const std::string path = f.Put("live.log", original);
        const std::string after = f.Put("after", "next file");
        bool changed = false;
        f.host.onPump = [&] {
            // Once the copy of the file has begun.
            if (changed || f.program.state.FilesProcessed != 1) return;
            changed = true;
            if (c.shrink) {
                // Cuts the file to its first 1048576 bytes while the header already promises
                // 4194304.
                ASSERT_EQ(::truncate(path.c_str(), 1048576), 0);
            } else {
                test::WriteFile(path, original + "more at the end");
            }
        };
        EXPECT_TRUE(StartBackupRun(f.program));
        f.host.onPump = nullptr;
        // Makes sure the change really happened during the run; otherwise the checks below would
        // pass on an untouched file.
        ASSERT_TRUE(changed);

        TapeContents tape = f.ReadBack();
        EXPECT_TRUE(tape.endedAtMarker);
        ASSERT_EQ(tape.files.size(), 2u);
        // Picks the records by name, so the test does not depend on the order in which the walk
        // meets the two files.
        const auto& live = tape.files[0].name == path ? tape.files[0] : tape.files[1];
        const auto& next = tape.files[0].name == path ? tape.files[1] : tape.files[0];
        EXPECT_EQ(live.header.DataSize, kSize);
        if (c.shrink) {
            // The missing 3145728 bytes are filled with zeros up to the promised size. In the
            // other case, the 15 bytes appended to the file are left out.
            EXPECT_EQ(live.data, original.substr(0, 1048576) + std::string(kSize - 1048576, '\0'));
        } else {
            EXPECT_EQ(live.data, original);
        }
        EXPECT_EQ(next.name, after);
        EXPECT_EQ(next.data, "next file"); // the record behind it reads at its place
        EXPECT_EQ(f.ProtocolCount("Changed while saved: " + path), 1);
    }
}

// Directories are not stored as records, so a tree without files gives an empty list. The catalog
// is written all the same, which lets LocateCatalog succeed on this tape.
TEST(SourceWalk, AnEmptyTreeStillStoresAnEmptyCatalogAndItsMarker) {
    BackupFixture f;
    MakeDirectories(f.src + "empty/inner/");
    f.program.job.IncludeList = {f.src + "empty/"};
    EXPECT_TRUE(StartBackupRun(f.program));
    TapeContents tape = f.ReadBack();
    EXPECT_TRUE(tape.endedAtMarker);
    EXPECT_TRUE(tape.files.empty());
    EXPECT_EQ(tape.catalogRecords, 1);
    EXPECT_TRUE(tape.catalog.empty());
    EXPECT_TRUE(LocateCatalog(f.program).has_value());
}

// The option silences the lines for saved and excluded files but not the counting: the excluded
// file appears in "1 Files skipped." in both modes.
TEST(SourceWalk, ShortProtocollLeavesOutFileAndExcludedLines) {
    for (const bool shortProtocoll : {false, true}) {
        BackupFixture f;
        const std::string kept = f.Put("kept", std::string(3000, 'k'));
        const std::string left = f.Put("left/out", "x");
        f.program.job.ExcludeList = {f.src + "left/"};
        f.program.job.ShortProtocoll = shortProtocoll;
        EXPECT_TRUE(StartBackupRun(f.program));
        // 3000 bytes are 2.9 KB and are shown as 2, because the size is rounded down; by the same
        // rule the one-byte file below shows 0.
        EXPECT_EQ(f.ProtocolHasLine(kept + " <2 KBytes> "), !shortProtocoll);
        EXPECT_EQ(f.ProtocolHasLine("Excluded: " + left + " <0 KBytes> "), !shortProtocoll);
        EXPECT_TRUE(f.ProtocolHasLine("1 Files skipped."));
    }
}

} // namespace
} // namespace reelkeep
