/*
 * Backs up a small source tree with the real backup run and reads the tape back through catalog,
 * restore and verify, so that writer and readers are checked against each other. Backup() sets up
 * the job and writes the set; the later steps work on the same program object and its virtual
 * drive. One test takes the whole tree with and without softcompression, the other a set written
 * in two runs.
 */
#include "backup/backup_run.h"
#include "job/job_options.h"
#include "restore_fixture.h"
#include "shell/shown_lists.h"
#include "tape/tape_state.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace reelkeep {
namespace {

using test::Exists;
using test::MtimeNs;
using test::ReadFile;
using test::RestoreFixture;

// The fixture's source tree backed up by the backup run itself.
void Backup(RestoreFixture& f, const std::vector<std::string>& include, bool append = false) {
    f.program.job.IncludeList = include;
    f.program.job.ExcludeList.clear();
    f.program.job.Append = append;
    f.program.job.AutostartBackup = false;
    f.program.tape.Unattended = true;
    // An appending run starts the same way as a first one: tape1 in the drive and its description
    // loaded before the run begins.
    f.drive.Load("tape1");
    LoadTapeDescription(f.program);
    // A failed ASSERT leaves only this helper. The test is marked as failed, but its caller runs
    // on with whatever is on the tape.
    ASSERT_TRUE(StartBackupRun(f.program)) << ::testing::PrintToString(f.Protocol());
}

// The fixture keeps the packed file apart from its files, so the full list is put together here in
// a copy. With large.bin added by the test it comes to the seven files counted below.
std::vector<std::pair<std::string, std::string>> AllFiles(RestoreFixture& f) {
    auto all = f.files;
    all.emplace_back(f.packedName, f.packedData);
    return all;
}

TEST(RestoreRoundTrip, BackupThenCatalogRestoreAndVerifyWithAndWithoutSoftcompression) {
    for (bool soft : {false, true}) {
        SCOPED_TRACE(soft);
        RestoreFixture f;
        f.program.job.Softcompression = soft;
        // A file large enough to be read ahead, packed in chunks, written behind and compared
        // by a thread of its own.
        f.files.emplace_back("sub/large.bin", test::Pattern(5 * 1048576 + 77, 6));
        f.MakeSource("sub/large.bin", f.files.back().second, 1700000000);
        Backup(f, {f.source.path()});

        std::vector<std::string> expected;
        for (auto& [name, data] : AllFiles(f))
            expected.push_back(f.source / name);
        // The catalog is expected to give its names in byte order, whatever the order in the
        // fixture, so capitals come before small letters.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(LoadCatalogThroughEndMarker(f.program).names, expected);

        // Option 1 leaves existing files alone. The fixture is new in each round, so nothing
        // stands in the way and all seven files are written.
        f.program.job.RestoreOptions = 1;
        SetRestoreList(f.program.host, f.program.state, {f.source.path()});
        const RestoreOutcome restored = RestoreSelection(f.program);
        EXPECT_EQ(restored.restored, 7);
        EXPECT_FALSE(restored.incomplete);
        for (auto& [name, data] : AllFiles(f)) {
            EXPECT_EQ(ReadFile(f.Restored(name)), data) << name;
            // A packed record's time comes from its zip entry, to two seconds.
            EXPECT_NEAR(static_cast<double>(MtimeNs(f.Restored(name))),
                        static_cast<double>(MtimeNs(f.source / name)), soft ? 2e9 : 1e6)
                << name;
        }

        const VerifyOutcome verified = VerifyTape(f.program);
        EXPECT_EQ(verified.good, 7);
        EXPECT_EQ(verified.defective, 0);
        // The virtual drive has no mechanics to wait for: no run sleeps on it.
        EXPECT_EQ(f.clock.sleptMs, 0);
    }
}

TEST(RestoreRoundTrip, AnAppendedSetRestoresBothBackups) {
    RestoreFixture f;
    f.program.job.Softcompression = false;
    Backup(f, {f.source / "sub/"});
    Backup(f, {f.source / "a.txt", f.source / "exact.bin"}, true);

    const CatalogLoad catalog = LoadCatalogThroughEndMarker(f.program);
    // Three names come from the first run (big.bin, packed.txt and deeper/empty under sub/) and
    // two from the second.
    EXPECT_EQ(catalog.names.size(), 5u);

    f.program.job.RestoreOptions = 2;
    SetRestoreList(f.program.host, f.program.state, {"/"});
    EXPECT_EQ(RestoreSelection(f.program).restored, 5);
    for (const char* name :
         {"sub/big.bin", "sub/packed.txt", "sub/deeper/empty", "a.txt", "exact.bin"})
        EXPECT_TRUE(Exists(f.Restored(name))) << name;
    // Only a.txt was named for the backup; a name that differs just in case must not come along.
    EXPECT_FALSE(Exists(f.Restored("A.txt")));
    // The list entry "/" covers every path, so this makes sure that the catalog's own file is
    // still not restored among the user's.
    for (auto& e : std::filesystem::recursive_directory_iterator(f.target.path()))
        EXPECT_NE(e.path().filename(), "reelkeep catalog.dat");

    const VerifyOutcome verified = VerifyTape(f.program);
    EXPECT_EQ(verified.good, 5);
    EXPECT_EQ(verified.defective, 0);
}

} // namespace
} // namespace reelkeep
