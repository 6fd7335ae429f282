#include "temp_dir.h"

#include "common/errors.h"
#include "media_catalog/media_catalog.h"
#include "media_catalog/record_matcher.h"
#include "media_catalog/run_pages.h"
#include "media_catalog/run_rows.h"
#include "restore/catalog_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sqlite3.h>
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
            if (version.runId == file.version.run)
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

// Pages give back every file as written, each in the bucket its path names, whatever its
// numbers: many files (made by two threads), and a few with long paths (more than a page's
// usual room); a path given twice keeps the later. A page cut short or with bytes behind its
// files is damage, never fewer files.
TEST(RunPages, GiveBackEveryFileAndRefuseADamagedPage) {
    std::vector<TreeFile> many = {
        {"", {0, 0, 0}, {40, 0, 0, std::nullopt}},
        {"/a", {-1, INT64_MIN, INT64_MAX}, {40, 1, 1, 0u}},
        {"/a/b\xff\x01", {INT64_MAX, -5, 5}, {3, 255, INT64_MAX, 0xFFFFFFFFu}},
        {"/a/c", {12, 1700000000123456789, 1700000000987654321}, {41, 2, 70000, 7u}},
    };
    for (int i = 0; i < 30000; ++i)
        many.push_back({"/home/user/dir" + std::to_string(i / 100) + "/file" +
                            std::to_string(100000 + i),
                        {i, i * 1000LL, i * 2000LL},
                        {40 - i % 3, 1 + i / 10000, 10 + i, std::uint32_t(i)}});
    many.push_back({"/a", {2, 3, 4}, {39, 5, 6, std::nullopt}}); // "/a" again: this one counts
    std::vector<TreeFile> longPaths;
    for (int i = 0; i < 100; ++i)
        longPaths.push_back({"/" + std::to_string(i) + std::string(500, 'x'), {i, i, i}, {40, 1, i, 1u}});

    std::string somePage;
    for (std::vector<TreeFile>* files : {&many, &longPaths}) {
        const RunPages pages = EncodeRunPages(
            files->size(),
            [files](std::size_t i, PageFile& page) {
                page = {(*files)[i].path, (*files)[i].stamp, (*files)[i].version};
                return true;
            });
        std::map<std::string, TreeFile> back;
        for (const RunPage& page : pages.pages)
            for (TreeFile& file : DecodeRunPage(page.bytes, 40)) {
                EXPECT_EQ(BucketOfPath(file.path, pages.buckets), page.bucket) << file.path;
                EXPECT_TRUE(back.emplace(file.path, file).second) << file.path;
            }
        if (files == &many) {
            EXPECT_GT(pages.buckets, 8);
            files->erase(files->begin() + 1);
            somePage = pages.pages.front().bytes;
        }
        ASSERT_EQ(back.size(), files->size());
        for (const TreeFile& a : *files) {
            const TreeFile& b = back[a.path];
            EXPECT_TRUE(a.stamp.size == b.stamp.size && a.stamp.mtime == b.stamp.mtime &&
                        a.stamp.ctime == b.stamp.ctime && a.version.run == b.version.run &&
                        a.version.tape == b.version.tape && a.version.block == b.version.block &&
                        a.version.crc == b.version.crc)
                << a.path;
        }
    }

    for (std::size_t cut = 0; cut < somePage.size(); cut += 7)
        EXPECT_THROW(DecodeRunPage(std::string_view(somePage).substr(0, cut), 40), RunError)
            << cut;
    EXPECT_THROW(DecodeRunPage(somePage + '\0', 40), RunError);
}

// The rows of a live run, its records matched to its list as the backup feeds them and made
// behind the records an append carried forward, are those a scan makes of the whole work file:
// kept files, stored files, a file stored as parts across a tape change, records the catalog
// dropped, a record written again, a stored file that got no record, a record without a
// checksum, and tapes counted over the records carried forward.
TEST(RunPages, ALiveRunGivesTheRowsAScanMakesOfTheWholeWorkFile) {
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
    RecordMatcher matcher(list);
    matcher.Follow(StandAfterRecords(work, carried.size()));
    std::vector<SetRecord> own; // the run's records as the work file holds them at the end
    const auto record = [&](const SetRecord& written) {
        own.push_back(written);
        EXPECT_TRUE(matcher.Recorded(own.size() - 1, written.name, written.end));
    };
    const auto drop = [&](std::size_t from) {
        own.resize(from);
        matcher.Dropped(from);
    };
    const auto file = [&](const std::string& path, bool stored, std::int64_t size) {
        list.files.push_back({stored, {size, 10, 20}, path, 46000});
        const auto at = base.find(path);
        matcher.Listed(at == base.end() ? nullptr : &at->second);
    };
    file("/a", false, 1); // unchanged
    file("/b", true, 2);  // changed and stored, its record written twice
    record(Record("/b", 11));
    file("/c", true, 3); // changed, but the drive refused its block: the base's version stays
    record(Record("/c", 13));
    drop(own.size() - 1);
    record(Record("/b", 12));
    file("/e", true, 4); // new, in two parts, the second beginning on tape 3
    record(Record("/e.part-0001-of-0002", 20));
    record(Record("/e.part-0002-of-0002", 3));
    file("/f", true, 5); // new, its record dropped: in no tree
    record(Record("/f", 30));
    record(Record("/f2", 31));
    drop(own.size() - 2);
    file("/g", true, 6); // new, without a checksum
    record(Record("/g", 8, 0));

    RunRecord header = RunHeader(46001, BackupLevel::Incremental, baseRun);
    std::vector<SetRecord> all = carried;
    all.insert(all.end(), own.begin(), own.end());
    const KeptLookup fromBase = [&base](const RunList::File& file) -> std::optional<TreeFile> {
        const auto at = base.find(file.path);
        if (at == base.end() || at->second.gone) return std::nullopt;
        return TreeFile{file.path, at->second.stamp, at->second.version};
    };
    RunRecord whole = RecordOfRun(list, all, carried.size(), all.size(), fromBase);
    whole.setDate = header.setDate;
    whole.setText = header.setText;
    whole.baseRun = baseRun;
    whole.complete = true;
    const std::int64_t batchRun = batch->AddRun(whole);
    const RunTree tree = matcher.Tree();
    header.tapes = tree.tapes;
    const std::int64_t liveRun = live->AddRun(header, tree.stored, tree.pages);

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

// A database of the first schema (a row per version, per tree file and per path) opens with
// the same answers, and its run ids are not given again, neither after its last run nor after
// a scan forgot a set: a later run's tree never comes to point at a run it did not keep from.
TEST(RunPages, ADatabaseOfTheFirstSchemaAnswersAsBeforeAndRunIdsAreNeverGivenTwice) {
    test::TempDir dir;
    const std::string path = dir / "media.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const char* sql = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta VALUES('schema', '1');
CREATE TABLE sets(id INTEGER PRIMARY KEY, set_date REAL NOT NULL, text TEXT NOT NULL,
    gone INTEGER NOT NULL DEFAULT 0, UNIQUE(set_date, text));
CREATE TABLE tapes(set_id INTEGER NOT NULL, number INTEGER NOT NULL,
    label TEXT NOT NULL DEFAULT '', PRIMARY KEY(set_id, number)) WITHOUT ROWID;
CREATE TABLE runs(id INTEGER PRIMARY KEY, set_id INTEGER NOT NULL, run_date REAL NOT NULL,
    job TEXT NOT NULL, level TEXT NOT NULL, base_run INTEGER NOT NULL DEFAULT 0,
    complete INTEGER NOT NULL, files INTEGER NOT NULL DEFAULT 0);
CREATE INDEX runs_job ON runs(job, run_date);
CREATE TABLE paths(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);
CREATE TABLE versions(id INTEGER PRIMARY KEY, path_id INTEGER NOT NULL,
    run_id INTEGER NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL,
    ctime INTEGER NOT NULL, tape INTEGER NOT NULL, block INTEGER NOT NULL, crc INTEGER);
CREATE INDEX versions_path ON versions(path_id);
CREATE TABLE tree(run_id INTEGER NOT NULL, path_id INTEGER NOT NULL,
    version_id INTEGER NOT NULL, PRIMARY KEY(run_id, path_id)) WITHOUT ROWID;
INSERT INTO sets VALUES(1, 46000, 'Tape', 0), (2, 46100, 'Other', 0);
INSERT INTO tapes VALUES(1, 1, ''), (2, 1, ''), (2, 2, '');
INSERT INTO runs VALUES(1, 1, 46000, '/job', 'Full', 0, 1, 2),
                       (2, 2, 46100, '/job', 'Incremental', 1, 1, 1);
INSERT INTO paths VALUES(1, '/a'), (2, '/b');
INSERT INTO versions VALUES(1, 1, 1, 10, 100, 101, 1, 5, 77),
                           (2, 2, 1, 20, 200, 201, 1, 9, NULL),
                           (3, 1, 2, 11, 110, 111, 2, 3, 78);
INSERT INTO tree VALUES(1, 1, 1), (1, 2, 2), (2, 1, 3), (2, 2, 2);
)sql";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    auto catalog = OpenAt(path);
    ASSERT_TRUE(catalog);
    const auto answers = Answers(*catalog, 2);
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "tree /a size 11", "  version of run 2 tape 2 block 3 crc 78",
                           "tree /b size 20", "  version of run 1 tape 1 block 9 crc none",
                           "set tapes 1", "run 1 files 2 Full", "set tapes 2",
                           "run 2 files 1 Incremental", "path /a", "path /b"}));
    const auto history = catalog->History("/a");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].stamp.mtime, 100);
    EXPECT_EQ(history[1].setText, "Other");

    // The newest set is scanned again: its run goes, and the next run gets a new id.
    catalog->ForgetSet(46100, "Other");
    RunRecord next = RunHeader(46200, BackupLevel::Full, 0);
    next.kept.push_back({"/b", {20, 200, 201}, {1, 1, 9, std::nullopt}});
    EXPECT_EQ(catalog->AddRun(next), 3);
    EXPECT_EQ(catalog->History("/a").size(), 1u);
    const BaseTree tree = catalog->TreeOfRun(3);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.at("/b").version.run, 1);
    catalog.reset();
    catalog = OpenAt(path);
    EXPECT_EQ(catalog->AddRun(RunHeader(46300, BackupLevel::Full, 0)), 4);
}

// Each run's connection leaves the log as it is at its commit and close; the next run copies
// it into the database at its start, so the log holds about one run, not all of them.
TEST(RunPages, TheLogHoldsAboutOneRunWhateverTheRuns) {
    test::TempDir dir;
    const std::string path = dir / "media.db";
    constexpr int kFiles = 3000;
    std::vector<std::uintmax_t> logs;
    for (int run = 0; run < 4; ++run) {
        auto catalog = OpenAt(path);
        catalog->KeepCheckpointsForLater();
        catalog->Checkpoint();
        RunRecord record = RunHeader(46001 + run, BackupLevel::Full, 0);
        for (int i = 0; i < kFiles; ++i)
            record.stored.push_back({"/dir/file" + std::to_string(i), {i, run, 0}, 1, i + 1,
                                     std::nullopt, false});
        catalog->AddRun(record);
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
