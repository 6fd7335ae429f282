#include "backup_fixture.h"
#include "cli_runner.h"
#include "wait_until.h"

#include "common/date_time.h"
#include "media_catalog/as_of_restore.h"
#include "media_catalog/catalog_scan.h"
#include "media_catalog/erased_sets.h"
#include "media_catalog/media_catalog.h"
#include "media_catalog/run_list.h"
#include "media_catalog/run_recorder.h"
#include "restore/restore_run.h"
#include "shell/program_dir.h"
#include "shell/shown_lists.h"
#include "tape/drive_access.h"
#include "tape/tape_commands.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>; // path below the source -> content

// A backup fixture whose runs each begin a new set on a cartridge of their own, an hour apart.
struct LevelFixture : test::BackupFixture {
    LevelFixture() { program.job.Level = "Incremental"; }

    bool ProtocolMentions(const std::string& text) {
        return test::AnyLineMentions(Protocol(), text);
    }

    // Writes a file with a modification time of its own, so a change never hides in the
    // granularity of the file system's clock.
    void Change(const std::string& relative, const std::string& content) {
        const std::string path = Put(relative, content);
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + ++stamps_, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    Tree Snapshot(const std::string& root) const {
        Tree tree;
        std::error_code error;
        if (!fs::exists(root, error)) return tree;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                tree[entry.path().string().substr(root.size())] =
                    test::ReadFile(entry.path().string());
        return tree;
    }
    Tree Source() const { return Snapshot(src); }

    // A backup at `level` onto a blank cartridge; gives the run's date.
    double Backup(const std::string& cartridge, const std::string& level) {
        clock.now += 1.0 / 24;
        AddBlankCartridge(cartridge);
        drive.Load(cartridge);
        ReadDriveParameters(program);
        LoadTapeDescription(program);
        program.job.LevelOfRun = level;
        const double date = clock.now;
        const RunOutcome outcome = StartBackupRun(program);
        EXPECT_EQ(outcome.end, RunEnd::Finished) << ::testing::PrintToString(Protocol());
        return date;
    }

    std::unique_ptr<MediaCatalog> Catalog() {
        std::string error;
        auto catalog = OpenMediaCatalog(program.state, error);
        EXPECT_TRUE(catalog) << error;
        return catalog;
    }

    // The files `entries` select as of `date`, restored into a directory of their own; the
    // tree found there below the source's path.
    Tree RestoreAsOfDate(double date, const std::string& into) {
        program.job.RestorePath = dir / (into + "/");
        program.job.RestoreOptions = 2;
        auto catalog = Catalog();
        const AsOfPlan plan = PlanAsOf(*catalog, date, {src});
        const RestoreOutcome outcome = RestoreAsOf(program, plan);
        EXPECT_FALSE(outcome.incomplete) << ::testing::PrintToString(Protocol());
        EXPECT_EQ(outcome.NotRestored(), 0) << ::testing::PrintToString(Protocol());
        return Snapshot(program.job.RestorePath + src.substr(1));
    }

    // What the catalog answers about the tree and the files: compared before and after a
    // rebuild from the tapes.
    std::vector<std::string> Answers(const std::vector<double>& dates) {
        auto catalog = Catalog();
        std::vector<std::string> answers;
        for (double date : dates)
            for (const VersionRow& row : catalog->TreeAsOf(date))
                answers.push_back(
                    std::to_string(date) + " " + row.path + " " + std::to_string(row.stamp.size) +
                    " " + std::to_string(row.stamp.mtime) + " set " + std::to_string(row.setDate) +
                    " tape " + std::to_string(row.tape) + " block " + std::to_string(row.block));
        for (const std::string& path : catalog->Find(src))
            for (const VersionRow& row : catalog->History(path))
                answers.push_back("history " + path + " " + std::to_string(row.runDate) + " " +
                                  std::to_string(row.stamp.size) + " " +
                                  std::to_string(row.setDate));
        for (const SetRow& set : catalog->Sets())
            for (const RunRow& run : set.runs)
                answers.push_back("run " + std::to_string(run.runDate) + " " +
                                  LevelName(run.level) + " " + std::to_string(run.files) + " " +
                                  run.job);
        return answers;
    }

    // Names on the set in `cartridge` other than the catalog's and the run list's.
    std::vector<std::string> StoredOn(const std::string& cartridge) {
        drive.Load(cartridge);
        ReadDriveParameters(program);
        LoadTapeDescription(program);
        std::vector<std::string> names;
        for (const auto& record : ReadBackLoaded().files)
            if (!IsRunListName(record.name)) names.push_back(record.name.substr(src.size()));
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TapeContents ReadBackLoaded() {
        // ReadBack loads tape1; the set of another cartridge is read the same way.
        const std::string loaded = drive.ReadStatus().Loaded;
        fs::copy_file(drive.ImagePath(loaded), drive.ImagePath("tape1"),
                      fs::copy_options::overwrite_existing);
        return ReadBack();
    }

  private:
    int stamps_ = 0;
};

// Full, then incremental after changes of every kind, then differential: each run stores what
// its level says, and a restore as of each run's date gives exactly the tree of that moment.
TEST(MediaCatalog, LevelsStoreWhatChangedAndRestoreAsOfGivesEachMomentsTree) {
    LevelFixture f;
    f.Change("a.txt", "alpha");
    f.Change("b.txt", "bravo");
    f.Change("sub/c.txt", "charlie");
    f.Change("sub/d.txt", "delta");
    const double full = f.Backup("set1", "Full");
    const Tree atFull = f.Source();

    f.Change("a.txt", "alpha, changed");                   // changed
    fs::remove(f.src + "b.txt");                           // deleted
    fs::rename(f.src + "sub/c.txt", f.src + "sub/c2.txt"); // renamed
    f.Change("e.txt", "echo");                             // new
    const double incremental = f.Backup("set2", "Incremental");
    EXPECT_TRUE(f.ProtocolMentions("Incremental backup based on the Full backup of " +
                                   FormatDateTime(full)))
        << ::testing::PrintToString(f.Protocol());
    const Tree atIncremental = f.Source();

    f.Change("sub/d.txt", "delta, changed");
    f.Change("f.txt", "foxtrot");
    const double differential = f.Backup("set3", "Differential");
    EXPECT_TRUE(f.ProtocolMentions("Differential backup based on the Full backup of " +
                                   FormatDateTime(full)));
    const Tree atDifferential = f.Source();

    EXPECT_EQ(f.StoredOn("set1"),
              (std::vector<std::string>{"a.txt", "b.txt", "sub/c.txt", "sub/d.txt"}));
    EXPECT_EQ(f.StoredOn("set2"), (std::vector<std::string>{"a.txt", "e.txt", "sub/c2.txt"}));
    // Everything new or changed since the full backup, the incremental's files again.
    EXPECT_EQ(f.StoredOn("set3"),
              (std::vector<std::string>{"a.txt", "e.txt", "f.txt", "sub/c2.txt", "sub/d.txt"}));

    EXPECT_EQ(f.RestoreAsOfDate(full, "r1"), atFull);
    EXPECT_EQ(f.RestoreAsOfDate(incremental, "r2"), atIncremental);
    EXPECT_EQ(f.RestoreAsOfDate(differential + 0.5, "r3"), atDifferential);
    // The incremental's moment needs two sets: the full one for d.txt.
    auto catalog = f.Catalog();
    const AsOfPlan plan = PlanAsOf(*catalog, incremental, {f.src});
    ASSERT_EQ(plan.sets.size(), 2u);
    EXPECT_EQ(plan.sets[0].paths, (std::vector<std::string>{f.src + "sub/d.txt"}));
    // Before the first run there is nothing to restore.
    const AsOfPlan before = PlanAsOf(*catalog, full - 0.01, {f.src});
    EXPECT_TRUE(before.sets.empty());
    EXPECT_EQ(before.unmatched, (std::vector<std::string>{f.src}));

    // History: a.txt has a version in each of the three sets, b.txt only in the first.
    EXPECT_EQ(catalog->History(f.src + "a.txt").size(), 3u);
    const auto b = catalog->History(f.src + "b.txt");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].stamp.size, 5);
    EXPECT_EQ(b[0].tape, 1);
    EXPECT_EQ(catalog->Find("c*.txt"),
              (std::vector<std::string>{f.src + "sub/c.txt", f.src + "sub/c2.txt"}));

    // Rebuilt from the three tapes alone, oldest set first, the catalog answers the same.
    const std::vector<double> dates = {full, incremental, differential};
    const auto answers = f.Answers(dates);
    catalog.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(MediaCatalogPath(f.program.state) + suffix);
    for (const char* cartridge : {"set1", "set2", "set3"}) {
        f.drive.Load(cartridge);
        ReadDriveParameters(f.program);
        LoadTapeDescription(f.program);
        auto rebuilt = f.Catalog();
        const ScanOutcome scanned = ScanTapeSet(f.program, *rebuilt, false);
        EXPECT_TRUE(scanned.read) << cartridge << ::testing::PrintToString(f.Protocol());
        EXPECT_EQ(scanned.runs, 1);
    }
    EXPECT_EQ(f.Answers(dates), answers);
    EXPECT_EQ(f.RestoreAsOfDate(incremental, "r4"), atIncremental);
}

// Without a full backup in the catalog a differential run is a full one and says so; a set
// overwritten on tape is marked gone, and a restore as of a date needing it names what is lost.
TEST(MediaCatalog, NoFullBaseMeansFullAndAnOverwrittenSetIsGone) {
    LevelFixture f;
    f.Change("a.txt", "alpha");
    const double first = f.Backup("set1", "Differential");
    EXPECT_TRUE(f.ProtocolMentions("No full backup of this job is in the media catalog: this "
                                   "run is a full backup."));
    EXPECT_EQ(f.StoredOn("set1"), (std::vector<std::string>{"a.txt"}));

    // The next run writes over set1's cartridge.
    f.Change("b.txt", "bravo");
    f.clock.now += 1.0 / 24;
    f.drive.Load("set1");
    ReadDriveParameters(f.program);
    LoadTapeDescription(f.program);
    f.program.job.LevelOfRun = "Full";
    ASSERT_EQ(StartBackupRun(f.program).end, RunEnd::Finished);
    EXPECT_TRUE(f.ProtocolMentions("The media catalog marks the overwritten set as gone."));

    auto catalog = f.Catalog();
    const auto sets = catalog->Sets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(sets[0].gone);
    EXPECT_FALSE(sets[1].gone);
    const AsOfPlan plan = PlanAsOf(*catalog, first, {f.src});
    EXPECT_EQ(plan.gone, (std::vector<std::string>{f.src + "a.txt"}));
    EXPECT_TRUE(plan.sets.empty());
    // History keeps the gone version, marked; the new set holds a.txt again.
    const auto history = catalog->History(f.src + "a.txt");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(history[0].gone);
}

// Formatting, erasing or zero-filling the tape that holds a set marks it gone as well.
TEST(MediaCatalog, ASetOnAFormattedOrErasedTapeIsGone) {
    for (const char* command : {"format", "delete", "zero fill"}) {
        SCOPED_TRACE(command);
        LevelFixture f;
        MarkErasedSetsGone(f.program);
        f.Change("a.txt", "alpha");
        f.Backup("set1", "Full");
        f.drive.Load("set1");
        ReadDriveParameters(f.program);
        LoadTapeDescription(f.program);
        if (command == std::string("format"))
            ASSERT_TRUE(FormatTape(f.program));
        else if (command == std::string("delete")) {
            RewindTape(f.program);
            ASSERT_EQ(DeleteTapeCommand(f.program), "Erase Ok");
        } else
            ZeroFillTape(f.program);
        EXPECT_TRUE(f.ProtocolMentions("The media catalog marks the erased set as gone."));
        const auto sets = f.Catalog()->Sets();
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_TRUE(sets[0].gone);
    }
}

// A run that writes over the set holding its base run's files cannot keep them from there: it
// stores them again. A version an appended generation stored again is not given as the
// earlier one by a restore as of a date: it is named instead.
TEST(MediaCatalog, OverwrittenBaseFilesAreStoredAgainAndAppendedVersionsAreNotMixedUp) {
    LevelFixture f;
    f.Change("a.txt", "alpha");
    f.Backup("set1", "Full");
    f.Change("b.txt", "bravo");
    const auto onSameCartridge = [&](const std::string& level, bool append) {
        f.clock.now += 1.0 / 24;
        f.drive.Load("set1");
        ReadDriveParameters(f.program);
        LoadTapeDescription(f.program);
        f.program.job.LevelOfRun = level;
        f.program.job.Append = append;
        const double date = f.clock.now;
        EXPECT_EQ(StartBackupRun(f.program).end, RunEnd::Finished)
            << ::testing::PrintToString(f.Protocol());
        return date;
    };
    const double overwriting = onSameCartridge("Incremental", false);
    EXPECT_EQ(f.StoredOn("set1"), (std::vector<std::string>{"a.txt", "b.txt"}));

    f.Change("a.txt", "alpha, appended");
    onSameCartridge("Incremental", true);
    auto catalog = f.Catalog();
    const AsOfPlan plan = PlanAsOf(*catalog, overwriting, {f.src});
    EXPECT_EQ(plan.hidden, (std::vector<std::string>{f.src + "a.txt"}));
    ASSERT_EQ(plan.sets.size(), 1u);
    EXPECT_EQ(plan.sets[0].paths, (std::vector<std::string>{f.src + "b.txt"}));
    const RestoreOutcome outcome = RestoreAsOf(f.program, plan);
    EXPECT_EQ(outcome.notFound, 1);
    EXPECT_TRUE(f.ProtocolMentions("Not restored: " + f.src + "a.txt (a later backup appended"));
}

// "Keep sets for days" counts from the newest backup the catalog knows of a set: a set begun
// long ago but appended to yesterday is not overwritten by an unattended run.
TEST(MediaCatalog, KeepSetsForDaysCountsFromTheLastAppend) {
    LevelFixture f;
    f.Change("a.txt", "alpha");
    const double begun = f.Backup("set1", "Full");
    f.clock.now += 30;
    f.Change("b.txt", "bravo");
    f.program.job.Append = true;
    LoadTapeDescription(f.program);
    f.program.job.LevelOfRun = "Incremental";
    ASSERT_EQ(StartBackupRun(f.program).end, RunEnd::Finished);
    f.program.job.Append = false;
    f.clock.now += 1;

    f.program.job.KeepSetsForDays = 14;
    f.drive.Load("set1");
    ReadDriveParameters(f.program);
    LoadTapeDescription(f.program);
    f.program.job.LevelOfRun = "Full";
    StartBackupRun(f.program);
    EXPECT_FALSE(f.ProtocolMentions("Overwritten: ")) << ::testing::PrintToString(f.Protocol());
    auto catalog = f.Catalog();
    const auto sets = catalog->Sets();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets[0].setDate, begun);
    EXPECT_FALSE(sets[0].gone);
    f.drive.Load("set1");
    LoadTapeDescription(f.program);
    EXPECT_EQ(TTapeDescription(f.program.state.TapeDescription).SetDate(), begun);
    ASSERT_EQ(sets[0].runs.size(), 2u);
    EXPECT_EQ(sets[0].runs[1].level, BackupLevel::Incremental);
}

// The database is a help, never a must: a backup whose database cannot be opened still writes
// its set, says so, and the set restores from tape alone.
TEST(MediaCatalog, ABackupWithoutItsDatabaseStillRestores) {
    LevelFixture f;
    f.Change("a.txt", "alpha");
    fs::create_directories(MediaCatalogPath(f.program.state)); // no database can be made there
    f.Backup("set1", "Incremental");
    EXPECT_TRUE(f.ProtocolMentions("this backup is not recorded in it."));
    EXPECT_TRUE(f.ProtocolMentions("this run is a full backup."));

    f.program.job.RestorePath = f.dir / "out/";
    f.program.job.RestoreOptions = 2;
    SetRestoreList(f.host, f.program.state, {f.src});
    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_EQ(outcome.restored, 1);
    EXPECT_EQ(test::ReadFile(f.program.job.RestorePath + f.src.substr(1) + "a.txt"), "alpha");
}

// A process killed while it writes a run leaves the runs before it, whole.
TEST(MediaCatalog, AKilledWriterLeavesTheLastCompleteRun) {
    test::TempDir dir;
    const std::string path = dir / "media.db";
    RunRecord small;
    small.setDate = 46000;
    small.setText = "Tape";
    small.tapes = 1;
    small.runDate = 46000;
    small.job = "job";
    small.complete = true;
    small.stored.push_back({"/a", {1, 2, 3}, 1, 1, std::nullopt, false});
    {
        std::string error;
        auto catalog = MediaCatalog::Open(path, error);
        ASSERT_TRUE(catalog) << error;
        catalog->AddRun(small);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        auto catalog = MediaCatalog::Open(path, error);
        RunRecord big = small;
        big.runDate = 46001;
        big.stored.clear();
        for (int i = 0; i < 3000000; ++i)
            big.stored.push_back(
                {"/big/" + std::to_string(i), {i, i, i}, 1, i, std::nullopt, false});
        if (catalog) catalog->AddRun(big);
        ::_exit(0);
    }
    // Killed once its transaction has written pages of its own.
    const std::string wal = path + "-wal";
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            std::error_code error;
            const auto size = fs::file_size(wal, error);
            return !error && size > 4 * 1024 * 1024;
        },
        std::chrono::seconds(60)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string error;
    auto catalog = MediaCatalog::Open(path, error);
    ASSERT_TRUE(catalog) << error;
    const auto sets = catalog->Sets();
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].runs.size(), 1u);
    EXPECT_EQ(sets[0].runs[0].runDate, 46000);
    EXPECT_TRUE(catalog->Find("/big/").empty());
    EXPECT_EQ(catalog->TreeAsOf(46002).size(), 1u);
}

TEST(MediaCatalog, DatesAndRunListsReadBackAsWritten) {
    const double day = DateTimeFromLocal(2026, 12, 1, 23, 59, 59, 999);
    EXPECT_EQ(ParseAsOfDate("2026-12-01"), day);
    EXPECT_EQ(ParseAsOfDate("2026-12-01 10:30"), DateTimeFromLocal(2026, 12, 1, 10, 30, 0, 999));
    EXPECT_EQ(ParseAsOfDate("2026-12-01T10:30:15"),
              DateTimeFromLocal(2026, 12, 1, 10, 30, 15, 999));
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-04-31", "2026-12-01 25:00",
                            "2026-12-01 10:30 extra", "2026-12-01x"})
        EXPECT_FALSE(ParseAsOfDate(bad)) << bad;

    test::TempDir dir;
    RunList list;
    list.job = "/jobs/a job.job";
    list.level = BackupLevel::Differential;
    list.runDate = 46372.123456789;
    list.baseDate = 46300.5;
    list.files = {{true, {5, 1700000000123456789, 1700000000987654321}, "/a\tb\nc\\d", 0},
                  {false, {0, 1, 2}, "/plain", 46300.25}};
    const std::string path = dir / RunListLeaf(list.runDate);
    ASSERT_TRUE(IsRunListName(path));
    EXPECT_FALSE(IsRunListName("/home/reelkeep run.txt"));
    ASSERT_TRUE(WriteRunList(path, list));
    const auto back = ReadRunList(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->job, list.job);
    EXPECT_EQ(back->level, list.level);
    EXPECT_EQ(back->runDate, list.runDate);
    EXPECT_EQ(back->baseDate, list.baseDate);
    ASSERT_EQ(back->files.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back->files[i].path, list.files[i].path);
        EXPECT_EQ(back->files[i].stored, list.files[i].stored);
        EXPECT_EQ(back->files[i].stamp.mtime, list.files[i].stamp.mtime);
        EXPECT_EQ(back->files[i].setDate, list.files[i].setDate);
    }
    test::WriteFile(path, "some other file\n");
    EXPECT_FALSE(ReadRunList(path));
}

// The command line: levels, history and restore as of a date on a real program directory.
TEST(MediaCatalog, CommandLineHistoryAndRestoreAsOf) {
    test::TempDir home;
    fs::create_directories(home / "src");
    test::WriteFile(home / "src/a.txt", "one");
    const std::string job = home / "levels.job";
    test::WriteFile(job, "[Backup_files]\nPath0=" + home.path() +
                             "src/\n[Options]\nBackup Level=Incremental\n");
    auto run = test::RunReelkeep(home.path(), "--yes backup --level Full '" + job + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(test::Has(run, "Full backup")) << run.output;

    test::WriteFile(home / "src/b.txt", "two");
    ASSERT_EQ(test::RunReelkeep(home.path(), "vtape load tape2").status, 0);
    run = test::RunReelkeep(home.path(), "--yes backup '" + job + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(test::Has(run, "Incremental backup based on the Full backup of")) << run.output;
    EXPECT_TRUE(test::Has(run, "1 Files unchanged since the base run")) << run.output;

    run = test::RunReelkeep(home.path(), "history '" + home.path() + "src/a.txt'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(test::Count(run.output, "3 bytes"), 1u) << run.output;
    EXPECT_TRUE(test::Has(run, ", tape 1")) << run.output;
    run = test::RunReelkeep(home.path(), "history --sets");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::Count(run.output, "Set of "), 2u) << run.output;
    EXPECT_TRUE(test::Has(run, "Incremental backup")) << run.output;
    run = test::RunReelkeep(home.path(), "history --find 'b.*'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, home.path() + "src/b.txt\n");
    // Nothing found is no success; a wrong call is a usage error.
    EXPECT_EQ(test::RunReelkeep(home.path(), "history /no/such/file").status, 1);
    EXPECT_EQ(test::RunReelkeep(home.path(), "history").status, 2);
    EXPECT_EQ(test::RunReelkeep(home.path(), "backup --level Weekly").status, 2);
    EXPECT_EQ(test::RunReelkeep(home.path(), "restore --as-of someday /x").status, 2);

    // As of today, from the two sets: tape2 is in the drive, tape1 is asked for and loaded.
    run =
        test::RunReelkeep(home.path(), "--yes restore --as-of 2200-01-01 --overwrite ever --to '" +
                                           home.path() + "out/' '" + home.path() + "src'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(test::Has(run, "Tapes needed, in the order they are read: set of ")) << run.output;
    EXPECT_EQ(test::ReadFile(home / ("out/" + home.path().substr(1) + "src/a.txt")), "one");
    EXPECT_EQ(test::ReadFile(home / ("out/" + home.path().substr(1) + "src/b.txt")), "two");

    // The database lost: the sets scanned back, oldest first, answer as before.
    const auto sets = test::RunReelkeep(home.path(), "history --sets", false).output;
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(home / (std::string("reelkeep media.db") + suffix));
    for (const char* cartridge : {"tape1", "tape2"}) {
        ASSERT_EQ(test::RunReelkeep(home.path(), std::string("vtape load ") + cartridge).status, 0);
        run = test::RunReelkeep(home.path(), "--yes history --scan");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(test::Has(run, ": 1 run(s), ")) << run.output;
    }
    EXPECT_EQ(test::RunReelkeep(home.path(), "history --sets", false).output, sets);
}

} // namespace
} // namespace reelkeep
