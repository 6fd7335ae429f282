#include "backup/backup_run.h"
#include "backup_fixture.h"
#include "job/job_lists.h"
#include "job/job_options.h"
#include "restore/catalog_loading.h"
#include "restore/restore_run.h"
#include "restore/verify_run.h"
#include "restore_fixture.h"
#include "shell/shown_lists.h"
#include "tape/record_parts.h"
#include "tape/tape_state.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::Pattern;
using test::ReadFile;

TEST(PartRecords, NamesSayWhichPartOfWhichFile) {
    EXPECT_EQ(PartRecordName("/data/big.img", 2, 3), "/data/big.img.part-0002-of-0003");
    EXPECT_EQ(PartRecordName("/d/x", 7, 12345), "/d/x.part-00007-of-12345");

    // The suffix stands whole within the name's 255 bytes; the path gives way, on a
    // character boundary.
    const std::string deep = "/" + std::string(240, 'd') + "/\xC3\xA4\xC3\xA4\xC3\xA4.img";
    const std::string cut = PartRecordName(deep, 1, 2);
    EXPECT_LE(cut.size(), kMaxTapeName);
    ASSERT_TRUE(PartOfName(cut));
    EXPECT_EQ(PartOfName(cut)->number, 1u);
    EXPECT_EQ(cut.substr(0, cut.size() - 18), CutTapeName(deep, kMaxTapeName - 18));

    struct Case {
        const char* name;
        bool part;
        const char* file;
    };
    const Case cases[] = {
        {"/a/b.part-0001-of-0002", true, "/a/b"},
        {"/a/b.part-0003-of-0002", false, ""}, // beyond the count
        {"/a/b.part-0000-of-0002", false, ""},
        {"/a/b.part-0001-of-0001", false, ""},  // one part is no split
        {"/a/b.part-001-of-002", false, ""},    // fewer than four digits
        {"/a/b.part-0001-of-00002", false, ""}, // widths differ
        {"/a/b.part-0001-of-0002x", false, ""},
        {".part-0001-of-0002", false, ""}, // no file in front
        {"/a/b.txt", false, ""},
    };
    for (const Case& c : cases) {
        const auto part = PartOfName(c.name);
        EXPECT_EQ(part.has_value(), c.part) << c.name;
        if (part) {
            EXPECT_EQ(part->fileName, c.file);
        }
        EXPECT_EQ(FileNameOfRecord(c.name), c.part ? c.file : c.name);
    }

    // A header counts as a part only with its flag: a user's file of such a name is itself.
    TFileHeader header;
    header.Name = "/a/b.part-0001-of-0002";
    header.Extension = HeaderExtension::Intact;
    EXPECT_FALSE(PartOfRecord(header));
    header.Flags = kHeaderPart;
    EXPECT_TRUE(PartOfRecord(header));
    header.Extension = HeaderExtension::Absent;
    EXPECT_FALSE(PartOfRecord(header));
}

// A source tree with a file four times the record limit, backed up onto cartridges of 30
// blocks (under 1 MB each), so that tapes change inside parts.
struct PartFixture : BackupFixture {
    static constexpr std::uint64_t kLimit = 300000;
    std::string big;
    std::string bigData = Pattern(4 * kLimit - 1234, 21);
    std::string small;

    explicit PartFixture(bool soft) : BackupFixture(40) {
        program.job.Softcompression = soft;
        program.state.RecordPartLimit = kLimit;
        // A packed part's zip goes beyond memory into the work directory's spool.
        program.state.PackMemoryLimit = 64 * 1024;
        // Text-like data, so that packed parts are smaller than their stretches.
        for (std::size_t i = 0; i < bigData.size(); i += 7)
            bigData[i] = 'a' + static_cast<char>(i % 13);
        big = Put("big.img", bigData);
        small = Put("small.txt", "after the parts\n");
    }

    void Restore(const std::vector<std::string>& list, RestoreReading reading) {
        program.job.RestorePath = dir / "target/";
        program.job.RestoreOptions = 2; // overwrite
        drive.Load("tape1");
        LoadTapeDescription(program);
        SetRestoreList(program.host, program.state, list);
        outcome = RestoreSelection(program, reading);
    }
    std::string Restored(const std::string& path) { return dir / "target/" + path.substr(1); }

    RestoreOutcome outcome;
};

TEST(PartRecords, ALargeFileRoundTripsAsPartsAcrossTapeChanges) {
    for (bool soft : {false, true}) {
        SCOPED_TRACE(soft);
        PartFixture f(soft);
        ASSERT_TRUE(StartBackupRun(f.program));
        // One line for the file, with its whole size; the parts ran onto a second tape.
        EXPECT_TRUE(f.ProtocolHasLine(f.big + " <1170 KBytes> "));
        EXPECT_EQ(f.ProtocolCount("Tape 2 at "), 1);

        // A reader that knows nothing of parts frames four records whose data `cat` joins.
        const test::TapeContents tape = f.ReadBack();
        ASSERT_TRUE(tape.endedAtMarker);
        std::vector<std::string> names;
        std::string joined;
        for (const auto& record : tape.files) {
            names.push_back(record.name);
            if (record.name != f.small) joined += record.data;
            EXPECT_EQ(record.header.Packed, soft) << record.name;
        }
        EXPECT_EQ(names, (std::vector<std::string>{
                             f.big + ".part-0001-of-0004", f.big + ".part-0002-of-0004",
                             f.big + ".part-0003-of-0004", f.big + ".part-0004-of-0004", f.small}));
        EXPECT_EQ(joined, f.bigData);

        // The catalog shows the file once, under its own name.
        const CatalogLoad catalog = LoadCatalogThroughEndMarker(f.program);
        EXPECT_EQ(catalog.names, (std::vector<std::string>{f.big, f.small}));

        // Read from tape 1 and by seeking to the file alone, it comes back whole.
        for (const RestoreReading reading : {RestoreReading::Sequential, RestoreReading::Seek}) {
            std::filesystem::remove_all(f.dir / "target/");
            f.Restore(reading == RestoreReading::Seek ? std::vector<std::string>{f.big}
                                                      : std::vector<std::string>{f.src},
                      reading);
            EXPECT_EQ(f.outcome.restored, reading == RestoreReading::Seek ? 1 : 2);
            EXPECT_EQ(f.outcome.damaged + f.outcome.NotRestored(), 0)
                << ::testing::PrintToString(f.Protocol());
            EXPECT_EQ(ReadFile(f.Restored(f.big)), f.bigData);
            EXPECT_NEAR(static_cast<double>(test::MtimeNs(f.Restored(f.big))),
                        static_cast<double>(test::MtimeNs(f.big)), 1e6);
        }

        const VerifyOutcome verified = VerifyTape(f.program);
        EXPECT_EQ(verified.good, 2);
        EXPECT_EQ(verified.defective, 0);
    }
}

TEST(PartRecords, APartTheWorkDirectoryHasNoRoomToPackGoesToTapeUnpacked) {
    PartFixture f(true);
    f.bigData = Pattern(f.bigData.size(), 5); // random: its zip needs the spool
    test::WriteFile(f.big, f.bigData);
    f.program.state.FreeSpaceOf = [](const std::string&, std::uint64_t& freeBytes) {
        freeBytes = 1000;
        return 0;
    };
    ASSERT_TRUE(StartBackupRun(f.program));
    EXPECT_EQ(f.ProtocolCount("Not enough free space in the work directory"), 4);
    EXPECT_TRUE(test::AnyLineMentions(f.Protocol(), "It goes to tape unpacked."));
    EXPECT_EQ(f.program.state.FilesNotSaved, 0);

    const test::TapeContents tape = f.ReadBack();
    ASSERT_EQ(tape.files.size(), 5u);
    for (const auto& record : tape.files)
        if (record.name != f.small) EXPECT_FALSE(record.header.Packed) << record.name;
    f.Restore({f.big}, RestoreReading::Seek);
    EXPECT_EQ(f.outcome.restored, 1);
    EXPECT_EQ(ReadFile(f.Restored(f.big)), f.bigData);
}

TEST(PartRecords, ADamagedPartCostsItsWholeFileAndNothingElse) {
    PartFixture f(false);
    ASSERT_TRUE(StartBackupRun(f.program));
    // One byte inside part 2's data (stream bytes 300,592 to 600,591; block 1 at image byte
    // 32,768) is flipped on tape 1.
    const std::string image = f.drive.ImagePath("tape1");
    std::string bytes = ReadFile(image);
    bytes[32768 + 400000] ^= 0x40;
    test::WriteFile(image, bytes);

    f.program.state.KeepDamaged = true;
    for (const RestoreReading reading : {RestoreReading::Sequential, RestoreReading::Seek}) {
        std::filesystem::remove_all(f.dir / "target/");
        f.Restore({f.src}, reading);
        EXPECT_EQ(f.outcome.restored, 1);
        EXPECT_EQ(f.outcome.damaged, 1);
        EXPECT_EQ(f.outcome.Summary().end, RunEnd::Finished);
        EXPECT_TRUE(f.ProtocolHasLine("Damaged on tape: " + f.big));
        EXPECT_FALSE(test::Exists(f.Restored(f.big)));
        // Kept whole for the user to judge: every part, the damaged byte as read.
        std::string kept = ReadFile(f.Restored(f.big) + ".damaged");
        ASSERT_EQ(kept.size(), f.bigData.size());
        EXPECT_NE(kept, f.bigData);
        EXPECT_EQ(ReadFile(f.Restored(f.small)), "after the parts\n");
    }

    const VerifyOutcome verified = VerifyTape(f.program);
    EXPECT_EQ(verified.good, 1);
    EXPECT_EQ(verified.defective, 1);
    EXPECT_EQ(verified.damaged, 1);
}

} // namespace
} // namespace reelkeep
