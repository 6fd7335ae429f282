// Faults that once passed for success: each row provokes one, checks what the user is told and
// the status, and then restores the set to show that every file saved before the fault comes
// back byte for byte and nothing damaged comes back as good.
#include "backup_fixture.h"
#include "cli_runner.h"
#include "job/job_options.h"
#include "restore/catalog_loading.h"
#include "restore/restore_run.h"
#include "restore/restore_tree.h"
#include "restore/verify_run.h"
#include "restore_tape_writer.h"
#include "shell/shown_lists.h"
#include "shell/work_dir.h"
#include "tape/drive_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::Pattern;
using test::ReadFile;

// Runs a table of fault rows through one shared test body. A row's function gets a fresh fixture,
// sets up files and a tape set, causes its fault and returns the status and text that came out,
// which the test compares with the row's expectation. Files written with Keep also enter the
// shared saved map, while Put alone makes a file without promising that it returns. The test then
// restores the source tree from tape 1, compares it with that map and looks for names that must be
// absent. Hooks and flags a row sets on the fixture outlive its function, so they have to be
// undone before that restore.
struct FaultFixture : BackupFixture {
    FaultFixture() : BackupFixture(64) {} // 2 MiB cartridges
    // Files that must come back from the set as they were saved.
    std::map<std::string, std::string> saved;
    // Records the expected bytes under the name relative to the source tree, the key the final
    // comparison uses. A second call with the same name replaces the expectation.
    std::string Keep(const std::string& relative, const std::string& content) {
        saved[relative] = content;
        return Put(relative, content);
    }
    // The protocol and every box, as one text to search.
    std::string Told() {
        // Protocol lines come first and boxes after them, so the order of this text says nothing
        // about the order of events.
        std::string all;
        for (const auto& line : Protocol())
            all += line + "\n";
        for (const auto& text : host.MessageTexts())
            all += text + "\n";
        return all;
    }
    // Goes back to tape 1 and reads its description anew on each call, so a second backup in the
    // same row starts from what the first one left on the cartridge.
    bool Backup() {
        drive.Load("tape1");
        ReadDriveParameters(program);
        LoadTapeDescription(program);
        return static_cast<bool>(StartBackupRun(program));
    }
    // Clears the cancel flag and the pump hook first, since a row may have left either set; a
    // leftover cancel would carry over into this restore. The message hook is not cleared here, so
    // a row that installs one resets it itself.
    RestoreOutcome RestoreAll(const std::vector<std::string>& entries) {
        program.state.CancelFlag = false;
        host.onPump = nullptr;
        drive.Load("tape1");
        ReadDriveParameters(program);
        LoadTapeDescription(program);
        program.job.RestorePath = target;
        program.job.RestoreOptions = 2; // overwrite ever
        SetRestoreList(program.host, program.state, entries);
        return RestoreSelection(program);
    }
    // Keeps its trailing slash because the test appends the source path, less its leading slash,
    // directly to it.
    std::string target = dir / "restored/";
};

// What a row saw: the status (the command line's exit status, or 0/1 for a run that reported
// success/failure) and the text the user got.
struct Seen {
    // Rows return -1 when their fault was never reached. No row expects -1, so such a row fails
    // and shows its text instead of passing by accident.
    int status;
    std::string text;
};

int StatusOf(bool ok) {
    return ok ? 0 : 1;
}

// Runs the program as a separate process on this fixture's directory, which lets a row play the
// second program while the test process holds the drive or the work files.
test::CliRun Cli(FaultFixture& f, const std::string& arguments) {
    return test::RunReelkeep(f.dir.path(), arguments);
}

// The message is searched as a substring, so an empty one matches every text; rows with an empty
// message carry their real checks inside the function.
struct FaultRow {
    const char* name;
    std::function<Seen(FaultFixture&)> provoke;
    std::string message;
    int status;
    // Relative names that must not be restored as good.
    std::vector<std::string> notGood;
};

// Must stay above the table: the rows build their expected messages from it while the table is
// initialised, and objects in one source file are initialised in order of definition.
const std::string kPid = std::to_string(::getpid());

const std::vector<FaultRow> kRows = {
    {"a second program on the drive is refused and names the holder",
     [](FaultFixture& f) {
         f.Keep("a.txt", "first backup");
         EXPECT_TRUE(f.Backup());
         // Taken only after the backup has put a set on tape, and released when the function
         // returns, so the test's own restore finds the drive free.
         DriveGuard running(f.program, "Start Backup");
         const std::string drive = " --tape '" + f.drive.Directory() + "' ";
         const auto format = Cli(f, drive + "tape format");
         const auto backup = Cli(f, drive + "--yes backup");
         EXPECT_EQ(backup.status, 4) << backup.output;
         return Seen{format.status, format.output};
     },
     "(process " + kPid + "): Start Backup",
     4,
     {}},
    {"a cartridge change from another process while a run writes is refused",
     [](FaultFixture& f) {
         for (int i = 0; i < 4; ++i)
             f.Keep("f" + std::to_string(i) + ".bin", Pattern(40000, i));
         std::optional<test::CliRun> load;
         // The load runs from inside the backup, once the status line names the second file. The
         // optional makes it happen once, though the hook is called repeatedly.
         f.host.onPump = [&f, &load] {
             if (!load && f.host.Text(Shown::StatusLine).find("f1.bin") != std::string::npos)
                 load = Cli(f, "vtape load tape2");
         };
         EXPECT_TRUE(f.Backup());
         f.host.onPump = nullptr;
         // The refused command must not have moved the cartridge the run is writing to.
         EXPECT_EQ(f.drive.ReadStatus().Loaded, "tape1");
         struct stat owner {};
         EXPECT_EQ(::stat((f.drive.Directory() + ".owner").c_str(), &owner), 0);
         // The mask drops the file type bits and leaves the permissions: the owner may write,
         // everyone else may only read.
         EXPECT_EQ(owner.st_mode & 0777, 0644u);
         if (!load) return Seen{-1, "the run never saved f1.bin"};
         return Seen{load->status, load->output};
     },
     "(process " + kPid + "): Start Backup",
     4,
     {}},
    {"a cartridge change from another process at the run's tape prompt goes through",
     [](FaultFixture& f) {
         // Three files of 900000 bytes make 2700000, more than the 2097152 of one cartridge, so
         // the run has to ask for a second tape.
         for (int i = 0; i < 3; ++i)
             f.Keep("f" + std::to_string(i) + ".bin", Pattern(900000, i));
         // Nothing in the magazine for tape 2: the run asks, and the operator brings tape3.
         f.EmptyMagazineBut("tape1");
         f.program.tape.Unattended = false;
         std::optional<test::CliRun> load;
         // Brings the cartridge while the prompt is still open, then gives no answer of its own to
         // this or any other box.
         f.host.onMessage = [&f, &load](const test::ShownMessage& box) -> std::optional<Answer> {
             if (!load && box.text.find("Please insert Tape 2") != std::string::npos) {
                 f.AddBlankCartridge("tape3");
                 load = Cli(f, "vtape load tape3");
             }
             return std::nullopt;
         };
         EXPECT_TRUE(f.Backup());
         f.host.onMessage = nullptr;
         const auto list = Cli(f, "vtape list");
         EXPECT_NE(list.output.find("tape3"), std::string::npos);
         if (!load) return Seen{-1, "the run never asked for tape 2"};
         return Seen{load->status, load->output + f.Told()};
     },
     "Cartridge tape3 loaded",
     0,
     {}},
    {"another process's run keeps its work files and the directory",
     [](FaultFixture& f) {
         f.Keep("a.txt", "kept");
         EXPECT_TRUE(f.Backup());
         WorkDirScope running(f.program.host, f.program.state, "Start Backup");
         // Marker contents in the work files: if one of the commands below touched them, the
         // comparisons after the restore would show it.
         test::WriteFile(f.program.state.CatalogPath, "running catalog");
         test::WriteFile(f.program.state.ZipPath, "running zip");
         // Loading a cartridge and reading tape info still succeed while the work directory is
         // held; only the restore is refused.
         EXPECT_EQ(Cli(f, "vtape load tape1").status, 0);
         EXPECT_EQ(Cli(f, "tape info").status, 0);
         const auto restore = Cli(f, "restore --overwrite ever '" + f.src + "'");
         EXPECT_EQ(ReadFile(f.program.state.CatalogPath), "running catalog");
         EXPECT_EQ(ReadFile(f.program.state.ZipPath), "running zip");
         return Seen{restore.status, restore.output};
     },
     "is in use by",
     4,
     {}},
    {"a transient block write failure ends the file data and keeps what came before",
     [](FaultFixture& f) {
         f.Keep("a.txt", "before the fault");
         f.Put("big.bin", Pattern(6 * 32768, 7));
         f.Put("c.txt", "after the fault");
         // Listing the files one by one fixes their order: a.txt is complete before the fault,
         // big.bin spans six times 32768 bytes, and c.txt would come after it.
         f.program.job.IncludeList = {f.src + "a.txt", f.src + "big.bin", f.src + "c.txt"};
         auto settings = f.drive.ReadSettings();
         // Changes one entry in the settings just read, so the drive's other settings are written
         // back as they were.
         settings.FailWriteOnce[3] = kTapeWriteFault;
         f.drive.WriteSettings(settings);
         const bool ok = f.Backup();
         return Seen{StatusOf(ok), f.Told()};
     },
     "Skipped: ",
     1,
     {"big.bin", "c.txt"}},
    {"a record the catalog does not list is not restored as good",
     [](FaultFixture& f) {
         test::TapeSetWriter writer(f);
         writer.Start();
         writer.AddRecord(f.Keep("a.txt", "good"), "good");
         // A large one goes through a temporary file, a small one under its own name.
         for (const auto& [leaf, size] : {std::pair{"unread.bin", 100000}, {"unread.txt", 1000}}) {
             // Written straight to the stream instead of through AddRecord, which leaves the
             // record out of the catalog. The data is zeros of the full stated size, so length
             // alone does not give it away.
             TFileHeader damaged;
             damaged.Name = f.src + leaf;
             damaged.DataSize = size;
             test::WriteRecordBytes(f.stream, writer.handle(), damaged, std::string(size, '\0'));
         }
         // A good record behind the damaged ones shows that the restore carries on past them.
         writer.AddRecord(f.Keep("c.txt", "also good"), "also good");
         writer.Finish();
         const RestoreOutcome outcome = f.RestoreAll({f.src});
         return Seen{StatusOf(outcome.failed == 0 && !outcome.incomplete), f.Told()};
     },
     "Damaged when saved: ",
     1,
     {"unread.bin", "unread.txt"}},
    {"a file shortened once while it is packed is packed again and saved as it is then",
     [](FaultFixture& f) {
         f.program.job.Softcompression = true;
         // Read on the run thread after its processing line: the cut lands in the packing.
         f.program.state.ReadAheadWorkers = 0;
         f.Keep("a.txt", "stays");
         const std::string shrinking = f.Put("shrinks.bin", Pattern(300000, 2));
         // Set by hand because the expected bytes, the first 1000, differ from those the file
         // starts with.
         f.saved["shrinks.bin"] = Pattern(300000, 2).substr(0, 1000);
         bool cut = false;
         // The flag limits the cut to one, as the file's name may reach the status line again when
         // it is packed a second time.
         f.host.onPump = [&f, &cut, shrinking] {
             if (!cut && f.host.Text(Shown::StatusLine).find("shrinks.bin") != std::string::npos) {
                 cut = true;
                 ::truncate(shrinking.c_str(), 1000);
             }
         };
         const bool ok = f.Backup();
         f.host.onPump = nullptr;
         EXPECT_TRUE(cut);
         EXPECT_EQ(f.program.state.FilesNotSaved, 0);
         // The expected message of this row is empty, so this line is what checks that no change
         // was reported.
         EXPECT_EQ(f.Told().find("Changed while saved: "), std::string::npos) << f.Told();
         return Seen{StatusOf(ok), f.Told()};
     },
     "",
     0,
     {}},
    {"a backup with a file it could not read exits with its own status",
     [](FaultFixture& f) {
         f.Keep("a.txt", "readable");
         // The link's target does not exist, so the name is found in the tree but cannot be read.
         std::filesystem::create_symlink(f.dir / "nowhere", f.src + "dangling");
         const std::string job = f.dir / "fault.job";
         test::WriteFile(job, "[Backup_files]\nPath0=" + f.src + "\n[Options]\n");
         const auto run = Cli(f, "--yes backup '" + job + "'");
         return Seen{run.status, run.output};
     },
     "Skipped: ",
     3,
     {}},
    {"a restore whose names were not reached says which and that not everything was done",
     [](FaultFixture& f) {
         f.Keep("a.txt", "here");
         EXPECT_TRUE(f.Backup());
         // Asks for a name that was never saved; a.txt is on the tape and still has to come back
         // in the test's own restore.
         const auto run =
             Cli(f, "restore --overwrite ever --to '" + f.target + "' '" + f.src + "nope.txt'");
         return Seen{run.status, run.output};
     },
     "Not found on tape: ",
     3,
     {}},
    {"a cancelled verify says so",
     [](FaultFixture& f) {
         f.Keep("a.txt", "verified");
         f.Keep("b.txt", "not verified");
         EXPECT_TRUE(f.Backup());
         // Waits for more than two report lines, so the cancel lands in a verify already under
         // way. The flag stays set until RestoreAll clears it.
         f.host.onPump = [&f] {
             if (f.host.Lines(Shown::VerifyReport).size() > 2) f.program.state.CancelFlag = true;
         };
         const VerifyOutcome outcome = VerifyTape(f.program);
         f.host.onPump = nullptr;
         EXPECT_EQ(f.ProtocolCount("Verify finished at: "), 0);
         return Seen{StatusOf(!outcome.incomplete), f.Told()};
     },
     "Verify cancelled at: ",
     1,
     {}},
    {"a cancel at the tape-full prompt cancels the backup",
     [](FaultFixture& f) {
         f.Keep("a.txt", "on tape 1");
         // The small file is listed first and fits on tape 1; the large one has 3145728 bytes
         // against a cartridge's 2097152, so it cannot be finished without tape 2.
         f.program.job.IncludeList = {f.src + "a.txt", f.Put("huge.bin", Pattern(3 << 20, 5))};
         f.EmptyMagazineBut("tape1"); // an operator is asked for tape 2
         f.program.tape.Unattended = false;
         int prompts = 0;
         f.host.onMessage = [&prompts](const test::ShownMessage& m) -> std::optional<Answer> {
             // True only for a box that begins with these words; other boxes get no answer from
             // the hook.
             if (m.text.rfind("Tape full!", 0) != 0) return std::nullopt;
             ++prompts;
             return Answer::Cancel;
         };
         const bool ok = f.Backup();
         f.host.onMessage = nullptr;
         f.program.tape.Unattended = true; // the restore that checks the set asks nobody
         // One prompt exactly: after the cancel the run must not ask again.
         EXPECT_EQ(prompts, 1);
         return Seen{StatusOf(ok), f.Told()};
     },
     "Cancelled by the operator at: Tape full!",
     1,
     {"huge.bin"}},
    {"user files named like work files are restored and verified like any other",
     [](FaultFixture& f) {
         for (const char* name : {"reelkeep catalog.dat", "rk_backup.zip", "header.tap"})
             f.Keep(std::string("own/") + name, std::string("user data of ") + name);
         f.Keep("packed/reelkeep catalog.dat", Pattern(50000, 9));
         f.program.job.IncludeList = {f.src + "own/", f.src + "packed/"};
         bool ok = f.Backup();
         f.program.job.Softcompression = true;
         f.program.job.Append = true;
         f.program.job.IncludeList = {f.src + "packed/"};
         // The backup stands left of the && so that it runs even when the first one failed.
         ok = f.Backup() && ok;
         const VerifyOutcome verified = VerifyTape(f.program);
         // Three files under own/ and one under packed/ from the first run, plus the appended copy
         // of the packed one, make five.
         EXPECT_EQ(verified.good, 5);
         EXPECT_EQ(verified.defective, 0);
         return Seen{StatusOf(ok), f.Told()};
     },
     "",
     0,
     {}},
    {"a failed fast catalog load leaves the tape it found in the drive",
     [](FaultFixture& f) {
         // This row keeps no files and names none as bad, so the test ends after the status and
         // message checks, without a restore.
         f.drive.Load("tape3");
         f.host.SetText(Shown::TargetDiskField, "");
         const CatalogLoad load = LoadCatalogThroughEndMarker(f.program);
         EXPECT_EQ(f.drive.ReadStatus().Loaded, "tape3");
         return Seen{StatusOf(load.loaded), f.Told()};
     },
     "No tape with the catalog of the tape set was found",
     1,
     {}},
    {"names with control characters stay on one line",
     [](FaultFixture& f) {
         f.Keep("two\nlines\x1b[31m.txt", "odd name");
         EXPECT_TRUE(f.Backup());
         const auto listing = Cli(f, "catalog");
         EXPECT_EQ(listing.output.find('\x1b'), std::string::npos);
         // The line break at the end of the expected text shows that the escaped name ends its
         // line whole. The row's own message is then looked for in the protocol and boxes, not in
         // this listing.
         EXPECT_NE(listing.output.find("two\\x0alines\\x1b[31m.txt\n"), std::string::npos)
             << listing.output;
         return Seen{listing.status, f.Told()};
     },
     "two\\x0alines\\x1b[31m.txt",
     0,
     {}},
    {"a hostile date in a record header is clamped and reported",
     [](FaultFixture& f) {
         test::TapeSetWriter writer(f);
         writer.Start();
         // The absurd date must cost only the date: the row expects status 0 and the file's
         // content back.
         writer.AddRecord(f.Keep("dated.txt", "far future"), "far future", 4.29e124);
         writer.Finish();
         const RestoreOutcome outcome = f.RestoreAll({f.src});
         return Seen{StatusOf(outcome.failed == 0 && !outcome.incomplete), f.Told()};
     },
     "Date out of range: ",
     0,
     {}},
    {"a new set on a tape of an older one names the set it overwrote",
     [](FaultFixture& f) {
         f.Put("old.txt", "older backup");
         EXPECT_TRUE(f.Backup());
         // Without this the second backup would save old.txt again, and the check that it does not
         // come back from the new set would fail.
         std::filesystem::remove(f.src + "old.txt");
         f.clock.now += 1.0 / 24; // an hour later
         f.Keep("new.txt", "newer backup");
         const bool ok = f.Backup();
         return Seen{StatusOf(ok), f.Told()};
     },
     "Overwritten: tape 1 of the tape set \"Tape\" from ",
     0,
     {"old.txt"}},
};

// Rows are named in the test output, not dumped as bytes.
void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class FaultTable : public ::testing::TestWithParam<FaultRow> {};

// Status and message are checked without stopping, so the restore still shows whether data was
// lost when the report was wrong.
TEST_P(FaultTable, IsReportedAndLosesNothingThatWasSaved) {
    const FaultRow& row = GetParam();
    FaultFixture f;
    const Seen seen = row.provoke(f);
    EXPECT_EQ(seen.status, row.status) << seen.text;
    EXPECT_NE(seen.text.find(row.message), std::string::npos) << seen.text;

    if (f.saved.empty() && row.notGood.empty()) return; // the row made no tape set
    const RestoreOutcome restored = f.RestoreAll({f.src});
    // For a source tree /x/src/ the files land under the target as x/src/, hence the dropped
    // leading slash.
    const std::string root = f.target + f.src.substr(1);
    for (const auto& [name, content] : f.saved)
        EXPECT_EQ(ReadFile(root + name), content) << name << "\n" << f.Told();
    // Stricter than comparing contents: no file may stand under the name at all.
    for (const auto& name : row.notGood)
        EXPECT_FALSE(std::filesystem::exists(root + name)) << name;
    // A lower bound, because a set may hold more records than expected names, such as a file saved
    // again by an append.
    EXPECT_GE(restored.restored, static_cast<int>(f.saved.size()));
}

// Tests are named by position, Row0 onwards, so a row inserted in the middle renames those after
// it.
INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

} // namespace
} // namespace reelkeep
