#include "backup/backup_run.h"
#include "job/job_options.h"
#include "restore/restore_plan.h"
#include "restore_fixture.h"
#include "shell/shown_lists.h"
#include "tape/tape_state.h"
#include "tape/virtual_drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace reelkeep {
namespace {

using test::ReadFile;
using test::RestoreFixture;

// A set across three tapes of 40 blocks, written by the backup run: the fixture's files and
// 16 files of 4 to 5 blocks each.
struct SeekFixture : RestoreFixture {
    std::vector<std::string> asked; // requests for a tape
    test::TempDir sequentialTarget;

    SeekFixture() : RestoreFixture(50) {
        for (int i = 0; i < 16; ++i)
            MakeSource("spread/f" + std::to_string(10 + i) + ".bin",
                       test::Pattern(4 * 32768 + 5000 * i, 20 + i), 1700001000 + i);
        program.job.ExcludeList.clear();
        program.job.AutostartBackup = false;
        program.job.RestoreOptions = 2;
        program.tape.Unattended = true;
        host.onMessage = [this](const test::ShownMessage& m) -> std::optional<Answer> {
            const std::string& t = m.text;
            for (const std::string request :
                 {"Tape full! Please insert Tape ", "Please insert Tape ",
                  "Tape at end! Please insert Tape "})
                if (t.starts_with(request)) {
                    const std::string number =
                        t.substr(request.size(), t.find(' ', request.size()) - request.size());
                    if (!t.starts_with("Tape full!")) asked.push_back(number);
                    drive.Load("tape" + number);
                }
            if (t.starts_with("Catalog not on this Tape!")) drive.Load(LastTape());
            return std::nullopt;
        };
    }

    std::string LastTape() {
        std::string last = "tape1";
        for (const auto& c : drive.List())
            if (c.BlocksWritten > 0) last = c.Name;
        return last;
    }

    void Backup(const std::vector<std::string>& include, bool append = false) {
        program.job.IncludeList = include;
        program.job.Append = append;
        drive.Load(append ? LastTape() : "tape1");
        LoadTapeDescription(program);
        ASSERT_TRUE(StartBackupRun(program)) << ::testing::PrintToString(Protocol());
    }

    // Loads the catalog from the last tape, which stays in the drive.
    void LoadCatalog() {
        drive.Load(LastTape());
        ASSERT_TRUE(LoadCatalogThroughEndMarker(program).loaded);
    }

    RecordPlaces Places() { return *PlaceRecords(program.tape.LoadedRecords); }
    std::string NameOf(std::size_t record) { return program.tape.LoadedRecords[record].Name; }

    // Restores `entries` into `into`; gives the protocol's file lines with the restore
    // directory cut off, and counts the blocks read.
    std::vector<std::string> Restore(const std::vector<std::string>& entries, RestoreReading how,
                                     const std::string& into, std::int64_t* blocks = nullptr) {
        program.job.RestorePath = into;
        SetRestoreList(program.host, program.state, entries);
        host.SetLines(Shown::ProtocolLog, {});
        asked.clear();
        const std::int64_t before = VirtualBlocksRead();
        const RestoreOutcome outcome = RestoreSelection(program, how);
        if (blocks) *blocks = VirtualBlocksRead() - before;
        // The magazine's autoloader loads a tape of the set without asking: count it as asked.
        const std::string loaded = "Autoloader: cartridge ";
        for (const auto& line : Protocol())
            if (line.starts_with(loaded)) {
                const auto at = line.find(" with Tape ") + 11;
                asked.push_back(line.substr(at, line.find(' ', at) - at));
            }
        EXPECT_FALSE(outcome.incomplete);
        EXPECT_EQ(outcome.failed, 0);
        std::vector<std::string> lines;
        for (const auto& line : Protocol())
            if (line.find(" KBytes> ") != std::string::npos)
                lines.push_back(line.substr(into.size()));
        return lines;
    }

    // Every file below `root`, by its path from there, with its contents and time.
    static std::map<std::string, std::string> Tree(const std::string& root) {
        std::map<std::string, std::string> tree;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file())
                tree[e.path().string().substr(root.size())] =
                    ReadFile(e.path()) + "@" + std::to_string(test::MtimeNs(e.path()));
        return tree;
    }

    // A seeking restore and one from tape 1 of the same selection end alike.
    void ExpectSameAsSequential(const std::vector<std::string>& entries) {
        SCOPED_TRACE(::testing::PrintToString(entries));
        const std::string seekInto = target.path() + "seek/";
        const std::string readInto = sequentialTarget.path() + "read/";
        std::filesystem::create_directories(seekInto);
        std::filesystem::create_directories(readInto);
        const auto seekLines = Restore(entries, RestoreReading::Seek, seekInto);
        EXPECT_FALSE(ProtocolMentions("The tape set is read from tape 1"));
        const auto readLines = Restore(entries, RestoreReading::Sequential, readInto);
        EXPECT_FALSE(seekLines.empty());
        EXPECT_EQ(seekLines, readLines);
        EXPECT_EQ(Tree(seekInto), Tree(readInto));
        std::filesystem::remove_all(seekInto);
        std::filesystem::remove_all(readInto);
    }
};

TEST(RestoreSeek, FilesFromTapes2And3AskOnlyForThoseTapesAndReadFewBlocks) {
    SeekFixture f;
    f.program.job.Softcompression = false;
    f.Backup({f.source.path()});
    ASSERT_EQ(f.LastTape(), "tape3");
    f.LoadCatalog();

    // A file that starts and ends in the middle of tape 2, and the last file of tape 3.
    const auto places = f.Places();
    std::string middle, onTape3;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const RecordPlace& p = places[i];
        if (p.tape == 2 && middle.empty() && p.start.BlockNumber > 5 &&
            p.end.BlockNumber > p.start.BlockNumber)
            middle = f.NameOf(i);
        if (p.tape == 3) onTape3 = f.NameOf(i);
    }
    ASSERT_FALSE(middle.empty());
    ASSERT_FALSE(onTape3.empty());

    std::int64_t seekBlocks = 0, readBlocks = 0;
    f.Restore({middle, onTape3}, RestoreReading::Seek, f.target.path(), &seekBlocks);
    EXPECT_EQ(f.asked, (std::vector<std::string>{"2", "3"}));
    EXPECT_FALSE(f.ProtocolMentions("The tape set is read from tape 1"));
    EXPECT_EQ(ReadFile(f.target.path() + middle.substr(1)), ReadFile(middle));
    EXPECT_EQ(ReadFile(f.target.path() + onTape3.substr(1)), ReadFile(onTape3));

    f.Restore({middle, onTape3}, RestoreReading::Sequential, f.sequentialTarget.path(),
              &readBlocks);
    EXPECT_EQ(f.asked.front(), "1");
    // Each file is 5 to 7 blocks; the whole set is about 100. Reading from tape 1 passes over
    // the data of unselected files by positioning, but still reads the block of every header.
    EXPECT_LE(seekBlocks, 20);
    EXPECT_GT(readBlocks, 2 * seekBlocks);
    EXPECT_EQ(SeekFixture::Tree(f.target.path()), SeekFixture::Tree(f.sequentialTarget.path()));
}

TEST(RestoreSeek, TheSequentialCatalogLoadFindsThePositionsTheBackupRecorded) {
    SeekFixture f;
    f.program.job.Softcompression = false;
    f.Backup({f.source.path()});
    f.LoadCatalog();
    const StoredRecordEnds recorded = f.program.tape.LoadedRecords;
    ASSERT_EQ(f.Places().back().tape, 3);

    ASSERT_TRUE(LoadCatalogRecordByRecord(f.program).loaded);
    const StoredRecordEnds& read = f.program.tape.LoadedRecords;
    ASSERT_EQ(read.size(), recorded.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].Name, recorded[i].Name) << i;
        // The catalog's reserved word holds the record's checksum; the reading knows none.
        EXPECT_EQ(read[i].End.FillOffset, recorded[i].End.FillOffset) << i << " " << read[i].Name;
        EXPECT_EQ(read[i].End.BlockNumber, recorded[i].End.BlockNumber) << i;
    }
}

TEST(RestoreSeek, SeekingRestoresWhatReadingFromTape1Restores) {
    for (bool soft : {false, true}) {
        SCOPED_TRACE(soft);
        SeekFixture f;
        f.program.job.Softcompression = soft;
        f.Backup({f.source / "spread/", f.source / "sub/"});
        // The appended backup stores a.txt and a newer f12.bin under the same name.
        f.MakeSource("spread/f12.bin", "newer", 1700009000);
        f.Backup({f.source / "a.txt", f.source / "spread/f12.bin"}, true);
        f.LoadCatalog();

        std::string across; // a record that runs across a tape change
        const auto places = f.Places();
        for (std::size_t i = 0; i < places.size(); ++i)
            if (across.empty() && places[i].end.BlockNumber < places[i].start.BlockNumber)
                across = f.NameOf(i);
        ASSERT_FALSE(across.empty());

        for (const std::vector<std::string>& entries : std::vector<std::vector<std::string>>{
                 {f.source / "sub/"},           // a directory entry
                 {f.source / "spread/f12.bin"}, // both backups' f12
                 {across, f.source / "a.txt"},  // file entries
                 {"/"}}) {
            f.ExpectSameAsSequential(entries);
        }
    }
}

TEST(RestoreSeek, PositionsThatCannotBeTrustedFallBackToReadingFromTape1) {
    SeekFixture f;
    f.program.job.Softcompression = false;
    f.Backup({f.source.path()});
    f.LoadCatalog();
    const StoredRecordEnds good = f.program.tape.LoadedRecords;
    const double setDate = f.program.tape.LoadedSetDate;
    const std::string wanted = f.NameOf(8);

    struct Case {
        const char* what;
        std::function<void(StoredRecordEnds&)> damage;
        const char* reason;
    } cases[] = {
        {"none loaded", nullptr, "no catalog is loaded"},
        {"another set's", [](auto&) {}, "the loaded catalog belongs to another tape set"},
        {"shifted", [](auto& r) { r[7].End.BlockNumber += 2; },
         "a position of the catalog does not lead to the file it names"},
        {"in another block", [](auto& r) { r[7].End.BlockNumber = 39; },
         "a position of the catalog does not lead to the file it names"},
        {"in block 0", [](auto& r) { r[7].End.BlockNumber = 0; },
         "the catalog holds positions the tape cannot have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.program.tape.LoadedRecords = good;
        if (c.damage)
            c.damage(f.program.tape.LoadedRecords);
        else
            f.program.tape.LoadedRecords.clear();
        const bool elsewhere = std::string(c.what) == "another set's";
        f.program.tape.LoadedSetDate = elsewhere ? 1.5 : setDate;
        // Without usable positions of this set the restore reads the catalog of the inserted
        // tape; tape 1 of three holds none.
        if (c.damage == nullptr || elsewhere) f.drive.Load("tape1");
        std::filesystem::remove_all(f.target.path() + "x");
        const auto lines = f.Restore({wanted}, RestoreReading::Seek, f.target.path() + "x/");
        EXPECT_TRUE(
            f.ProtocolMentions(std::string("The tape set is read from tape 1: ") + c.reason + "."));
        EXPECT_EQ(lines, std::vector<std::string>{wanted.substr(1) + " <" +
                                                  std::to_string(ReadFile(wanted).size() / 1024) +
                                                  " KBytes> "});
        EXPECT_EQ(ReadFile(f.target.path() + "x" + wanted), ReadFile(wanted));
        EXPECT_TRUE(f.ErrorBoxes().empty());
    }
}

TEST(RestoreSeek, ABackupAfterTheCatalogLoadLeavesNoPositionsBehind) {
    SeekFixture f;
    f.program.job.Softcompression = false;
    f.Backup({f.source / "sub/"});
    f.LoadCatalog();
    f.Backup({f.source / "a.txt"}, true);
    EXPECT_TRUE(f.program.tape.LoadedRecords.empty());

    // The restore reads the new catalog from the tape in the drive and seeks by it.
    const auto lines = f.Restore({f.source / "a.txt"}, RestoreReading::Seek, f.target.path());
    EXPECT_FALSE(f.ProtocolMentions("The tape set is read from tape 1"));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(ReadFile(f.Restored("a.txt")), "alpha\n");
}

TEST(RestoreSeek, AFallBackAfterSeekingRestoresEachFileOnce) {
    SeekFixture f;
    f.program.job.Softcompression = false;
    f.Backup({f.source.path()});
    f.LoadCatalog();
    const auto places = f.Places();
    const std::string first = f.NameOf(1), last = f.NameOf(places.size() - 1);
    ASSERT_EQ(places.back().tape, 3);
    // The first file is found where the catalog says; the last one is not.
    f.program.tape.LoadedRecords[places.size() - 2].End.FillOffset += 1000;

    const auto lines = f.Restore({first, last}, RestoreReading::Seek, f.target.path());
    EXPECT_TRUE(f.ProtocolMentions("The tape set is read from tape 1: a position of the catalog "
                                   "does not lead to the file it names."));
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(first.substr(1) + " <"));
    EXPECT_TRUE(lines[1].starts_with(last.substr(1) + " <"));
    EXPECT_EQ(ReadFile(f.Restored(first.substr(f.source.path().size()))), ReadFile(first));
    EXPECT_EQ(ReadFile(f.Restored(last.substr(f.source.path().size()))), ReadFile(last));
}

} // namespace
} // namespace reelkeep
