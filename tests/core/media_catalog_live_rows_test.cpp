#include "temp_dir.h"

#include "media_catalog/live_run_rows.h"
#include "media_catalog/media_catalog.h"
#include "media_catalog/run_row_writer.h"
#include "media_catalog/run_rows.h"
#include "restore/catalog_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<MediaCatalog> OpenAt(const std::string& path) {
    std::string error;
    auto catalog = MediaCatalog::Open(path, error);
    EXPECT_TRUE(catalog) << error;
    return catalog;
}

RunRecord RunHeader(double date, BackupLevel level, std::int64_t baseRun) {
    RunRecord run;
    run.setDate = 46000;
    run.setText = "Tape";
    run.runDate = date;
    run.job = "/job";
    run.level = level;
    run.baseRun = baseRun;
    run.complete = true;
    return run;
}

// A full run of /a, /b, /c, /d on set 46000; its id.
std::int64_t AddBase(MediaCatalog& catalog) {
    RunRecord base = RunHeader(46000, BackupLevel::Full, 0);
    base.tapes = 1;
    for (const char* path : {"/a", "/b", "/c", "/d"})
        base.stored.push_back({path, {1, 2, 3}, 1, 7, 99, false});
    return catalog.AddRun(base);
}

SetRecord Record(const std::string& name, std::int64_t block, std::uint32_t crc = 5) {
    return {name, {0, crc, block}};
}

// Everything a reader can learn of a run: its tree, its versions and its row.
std::vector<std::string> Answers(MediaCatalog& catalog, std::int64_t run) {
    std::vector<std::string> answers;
    std::map<std::string, BaseFile> tree;
    for (const auto& [path, file] : catalog.TreeOfRun(run))
        tree[path] = file;
    for (const auto& [path, file] : tree) {
        answers.push_back("tree " + path + " size " + std::to_string(file.stamp.size));
        for (const VersionRow& version : catalog.History(path))
            if (version.id == file.versionId)
                answers.push_back("  version of run " + std::to_string(version.runId) + " tape " +
                                  std::to_string(version.tape) + " block " +
                                  std::to_string(version.block) + " crc " +
                                  (version.crc ? std::to_string(*version.crc) : "none"));
    }
    for (const SetRow& set : catalog.Sets()) {
        answers.push_back("set tapes " + std::to_string(set.tapes));
        for (const RunRow& row : set.runs)
            answers.push_back("run " + std::to_string(row.id) + " files " +
                              std::to_string(row.files) + " " + LevelName(row.level));
    }
    for (const std::string& path : catalog.Find("/"))
        answers.push_back("path " + path);
    return answers;
}

// The live rows of an incremental run appended to a set, fed as a backup feeds them, give what
// the rows made of the whole run at its end give: kept files, stored files, a file stored as
// parts across a tape change, records the catalog dropped, a stored file that got no record,
// a record without a checksum, and tapes counted over the records carried forward.
TEST(MediaCatalogLiveRows, AgreeWithTheRowsOfTheWholeRun) {
    test::TempDir dir;
    // Two records carried forward, the second on tape 2.
    const std::vector<SetRecord> carried = {Record("/old1", 9), Record("/old2", 4)};
    const std::string work = dir / "catalog.tmp";
    {
        std::ofstream out(work, std::ios::binary);
        for (const SetRecord& record : carried) {
            std::uint8_t bytes[kCatalogRecordSize] = {};
            TCatalogRecord{record.name, record.end}.Store(bytes);
            out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
        }
    }

    auto batch = OpenAt(dir / "batch.db");
    auto live = OpenAt(dir / "live.db");
    const std::int64_t baseRun = AddBase(*batch);
    ASSERT_EQ(AddBase(*live), baseRun);
    const BaseTree base = batch->TreeOfRun(baseRun);

    RunList list;
    list.runDate = 46001;
    list.job = "/job";
    list.level = BackupLevel::Incremental;
    const auto file = [&](const std::string& path, bool stored, std::int64_t size) {
        list.files.push_back({stored, {size, 10, 20}, path, 46000});
    };
    file("/a", false, 1); // unchanged
    file("/b", true, 2);  // changed and stored
    file("/c", true, 3);  // changed, but the drive refused its block: the base's version stays
    file("/e", true, 4);  // new, in two parts, the second beginning on tape 3
    file("/f", true, 5);  // new, its record dropped: in no tree
    file("/g", true, 6);  // new, without a checksum
    // The run's records as the work file holds them at the end.
    const std::vector<SetRecord> own = {Record("/b", 12), Record("/e.part-0001-of-0002", 20),
                                        Record("/e.part-0002-of-0002", 3), Record("/g", 8, 0)};

    std::vector<SetRecord> all = carried;
    all.insert(all.end(), own.begin(), own.end());
    RunRecord whole = RecordOfRun(list, all, carried.size(), all.size(), KeptFromTree(base));
    whole.setDate = 46000;
    whole.setText = "Tape";
    whole.baseRun = baseRun;
    whole.complete = true;
    const std::int64_t batchRun = batch->AddRun(whole);

    LiveRunRows rows(*live);
    rows.Carried(carried.size(), StandAfterRecords(work, carried.size()));
    std::uint64_t index = carried.size();
    for (const RunList::File& listed : list.files) {
        ListedFile fed{listed.path, listed.stamp, listed.stored, {}, 0, false};
        if (const auto at = base.find(listed.path); at != base.end()) {
            fed.base = {at->second.pathId, at->second.versionId};
            fed.baseSetDate = at->second.setDate;
        }
        rows.Listed(fed);
        if (listed.path == "/b") rows.Recorded(index++, own[0]);
        if (listed.path == "/c") {
            // Its record, then a refused block takes it back.
            rows.Recorded(index, Record("/c", 13));
            rows.Dropped(index);
        }
        if (listed.path == "/e") {
            rows.Recorded(index++, own[1]);
            rows.Recorded(index++, own[2]);
        }
        if (listed.path == "/f") {
            rows.Recorded(index, Record("/f", 30));
            rows.Recorded(index + 1, Record("/f2", 31));
            rows.Dropped(index);
        }
        if (listed.path == "/g") rows.Recorded(index++, own[3]);
    }
    const std::int64_t liveRun =
        rows.Commit(RunHeader(46001, BackupLevel::Incremental, baseRun), carried.size());

    EXPECT_EQ(liveRun, batchRun);
    const auto expected = Answers(*batch, batchRun);
    EXPECT_EQ(Answers(*live, liveRun), expected);
    // The counting the comparison rests on: /e begins on tape 2 behind /b, /g on tape 3
    // without a checksum, /c keeps the base's version; the set reaches tape 3.
    for (const char* line :
         {"  version of run 2 tape 2 block 12 crc 5", "  version of run 2 tape 3 block 3 crc none",
          "  version of run 1 tape 1 block 7 crc 99", "set tapes 3", "run 2 files 3 Incremental"})
        EXPECT_NE(std::find(expected.begin(), expected.end(), line), expected.end())
            << line << ::testing::PrintToString(expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "path /f"), 0);
}

// A run that ends without its commit (failed, or its rows failed) leaves the catalog as it was,
// but a set it wrote over stays marked as gone; a failed row is the reason Commit gives.
TEST(MediaCatalogLiveRows, AnUncommittedRunLeavesNoRowsButItsOverwrittenSets) {
    test::TempDir dir;
    const std::string path = dir / "media.db";
    {
        auto catalog = OpenAt(path);
        AddBase(*catalog);
        RunRecord other = RunHeader(46500, BackupLevel::Full, 0);
        other.setDate = 46500;
        other.setText = "Other";
        other.stored.push_back({"/other", {1, 2, 3}, 1, 1, std::nullopt, false});
        catalog->AddRun(other);
    }
    const auto run = [&](bool fail) {
        auto catalog = OpenAt(path);
        RunRowWriter writer(*catalog);
        writer.Listed({"/new", {1, 2, 3}, true, {}, 0, false});
        writer.Recorded(0, Record("/new", 3));
        bool open = false;
        writer.Call([&](MediaCatalog& db) { open = db.RunOpen(); });
        EXPECT_TRUE(open);
        EXPECT_TRUE(writer.SetGone(46500, "Other"));
        if (!fail) return;                       // goes without a commit
        writer.Recorded(5, Record("/later", 4)); // records 1 to 4 never came
        try {
            writer.Commit(RunHeader(46001, BackupLevel::Full, 0), 0);
            ADD_FAILURE() << "committed a run that missed records";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("missed records"), std::string::npos)
                << error.what();
        }
    };
    for (bool fail : {false, true}) {
        run(fail);
        auto catalog = OpenAt(path);
        EXPECT_TRUE(catalog->Find("/new").empty());
        const auto sets = catalog->Sets();
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_TRUE(sets[1].gone);
        EXPECT_EQ(sets[0].runs.size() + sets[1].runs.size(), 2u);
        EXPECT_EQ(catalog->TreeOfRun(1).size(), 4u);
        EXPECT_EQ(catalog->TreeOfRun(3).size(), 0u);
    }
}

// Each run's connection leaves the log as it is at its commit and close; the next run copies
// it into the database while it writes, so the log holds about one run, not all of them.
TEST(MediaCatalogLiveRows, TheLogHoldsAboutOneRunWhateverTheRuns) {
    test::TempDir dir;
    const std::string path = dir / "media.db";
    constexpr int kFiles = 3000;
    std::vector<std::uintmax_t> logs;
    for (int run = 0; run < 4; ++run) {
        auto catalog = OpenAt(path);
        catalog->KeepCheckpointsForLater();
        {
            RunRowWriter writer(*catalog);
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = "/dir/file" + std::to_string(i);
                writer.Listed({name, {i, run, 0}, true, {}, 0, false});
                writer.Recorded(static_cast<std::uint64_t>(i), Record(name, i + 1));
            }
            writer.Commit(RunHeader(46001 + run, BackupLevel::Full, 0), 0);
        }
        catalog.reset();
        logs.push_back(fs::file_size(path + "-wal"));
    }
    EXPECT_GT(logs[0], 0u);
    EXPECT_LT(logs[3], logs[0] * 3 / 2) << logs[0] << " then " << logs[3];
    auto catalog = OpenAt(path);
    const auto sets = catalog->Sets();
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].runs.size(), 4u);
    for (const RunRow& row : sets[0].runs) {
        EXPECT_EQ(row.files, kFiles);
        EXPECT_EQ(catalog->TreeOfRun(row.id).size(), static_cast<std::size_t>(kFiles));
    }
    EXPECT_EQ(catalog->History("/dir/file7").size(), 4u);
}

} // namespace
} // namespace reelkeep
