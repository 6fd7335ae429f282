/*
 * Runs backups from a source tree to a file-backed tape drive and judges them by what they leave
 * behind. A test fills the tree through a BackupFixture, sets job options on its program and calls
 * StartBackupRun. It then compares several views of the result: the records and catalog from
 * ReadBack, the protocol lines and message boxes, and the program state. Options, loaded cartridge
 * and message hooks have to be in place before StartBackupRun, since the backup happens inside
 * that call. Refusal tests compare the cartridge image from before the run with the one after it.
 */
#include "backup_fixture.h"

#include "common/errors.h"
#include "common/text_file.h"
#include "job/job_options.h"
#include "restore/end_marker.h"
#include "tape/drive_guard.h"
#include "tape/tape_state.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::NamesOf;
using test::Pattern;
using test::PlaceOf;
using test::ReadFile;
using test::StoredRecord;
using test::TapeContents;
using test::WaitUntil;

// Five bytes over 3 MB (3145733), so the file ends in a short last piece and its size is no whole
// number of kilobytes.
constexpr std::size_t kBig = 3 * 1048576 + 5;

// The tree of the end-to-end runs; gives the files that must reach the tape, by path.
std::map<std::string, std::string> BuildTree(BackupFixture& f) {
    // Keys are the full paths returned by f.Put, because those are the names on the tape. Files
    // that must not arrive are created with f.Put directly and so stay out of this map.
    std::map<std::string, std::string> stored;
    auto put = [&](const std::string& relative, const std::string& content) {
        stored[f.Put(relative, content)] = content;
    };
    put("empty", "");
    put("one", "x");
    // The three sizes lie one below, at and one above 32768, so an off-by-one at a buffer boundary
    // of that size would lose or double a byte and show in the comparison.
    put("a/b/c32767", Pattern(32767, 2));
    put("a/c32768", Pattern(32768, 3));
    put("a/b/c32769", Pattern(32769, 4));
    put("big.bin", Pattern(kBig, 5));
    put("words.txt", std::string(200000, 'w')); // packs well
    put(".hidden", "hidden but saved");
    f.Put("skip/x.txt", "left out");
    f.Put("skip/deeper/y.txt", "left out too");
    // One entry with a final slash has to cover both files, although they lie at different depths
    // below it.
    f.program.job.ExcludeList = {f.src + "skip/"};
    EXPECT_EQ(::symlink("one", (f.src + "link-to-one").c_str()), 0);
    // A link to a file is followed: it is stored under the link's own path with the target's
    // content, so the single byte of "one" reaches the tape twice.
    stored[f.src + "link-to-one"] = "x";
    // This link points at its own directory, so following it would walk the same tree again and
    // again. The two entries after it are traps as well: the dangling link has no target to read,
    // and opening a fifo for reading normally blocks until a writer comes.
    EXPECT_EQ(::symlink(".", (f.src + "loop").c_str()), 0);
    EXPECT_EQ(::symlink("missing", (f.src + "dangling").c_str()), 0);
    EXPECT_EQ(::mkfifo((f.src + "fifo").c_str(), 0600), 0);
    return stored;
}

TEST(BackupRun, TreeGoesToTapeRecordByRecordWithAndWithoutSoftcompression) {
    for (const bool soft : {false, true}) {
        SCOPED_TRACE(soft ? "soft compression" : "plain");
        // Made anew inside the loop, so the second mode starts with its own tape, counters and
        // protocol.
        BackupFixture f;
        f.program.job.Softcompression = soft;
        auto expected = BuildTree(f);
        // chmod 000 does not stop root from reading; then the file is simply stored.
        const std::string secret = f.Put("secret", "no access");
        ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
        // Asks the system instead of assuming. As root, expected grows from 9 entries to 10 and 3
        // files are skipped; otherwise it stays at 9 and 4 are skipped.
        const bool secretReadable = ::access(secret.c_str(), R_OK) == 0;
        if (secretReadable) expected[secret] = "no access";

        ASSERT_TRUE(StartBackupRun(f.program)) << ::testing::PrintToString(f.Protocol());
        // Copied right after the run, because ReadBack and LocateCatalog work on the same fixture
        // and the check below needs the value as the run left it.
        const std::int64_t tapeBytes = f.program.state.TapeBytes;
        EXPECT_FALSE(f.program.state.BackupRunning);
        EXPECT_TRUE(f.ErrorBoxes().empty());
        // Work files are gone once the marker is written.
        EXPECT_FALSE(FileExists(f.program.state.CatalogPath));
        EXPECT_FALSE(FileExists(f.program.state.ZipPath));

        TapeContents tape = f.ReadBack();
        EXPECT_TRUE(tape.endedAtMarker);
        EXPECT_EQ(tape.catalogRecords, 1);
        std::map<std::string, std::string> found;
        std::int64_t recordBytes = 0;
        for (const StoredRecord& r : tape.files) {
            // emplace refuses a key that is already there, so a file stored twice fails here
            // instead of silently replacing its first copy.
            EXPECT_TRUE(found.emplace(r.name, r.data).second) << "twice: " << r.name;
            // A file without data stays unpacked even when soft compression is on.
            EXPECT_EQ(r.header.Packed, soft && !r.data.empty()) << r.name;
            if (!soft) {
                EXPECT_EQ(r.header.DataSize, r.data.size()) << r.name;
            }
            // DataSize is the length on tape, which differs from r.data once the record is packed.
            // Every record counts 296 bytes more than its data: the plain file "one" adds 1 + 296
            // = 297.
            recordBytes += r.header.DataSize + 296;
        }
        EXPECT_EQ(found, expected);
        // The catalog lists every stored file in tape order and never itself.
        EXPECT_EQ(NamesOf(tape.catalog), NamesOf(tape.files));
        // The counters: the catalog's own record is the only one not read back above.
        EXPECT_GT(tapeBytes, recordBytes);
        // The extra one is the catalog's record: 9 expected files give 10, or 11 when "secret"
        // could be read.
        EXPECT_EQ(f.program.state.FilesProcessed, static_cast<std::int64_t>(expected.size()) + 1);
        if (soft) {
            // big.bin and words.txt alone hold 3345733 bytes unpacked, so a total below that
            // cannot be reached without packing.
            EXPECT_LT(tapeBytes, static_cast<std::int64_t>(kBig + 200000));
        }

        // The end marker leads to the catalog, which stands behind the last file's data.
        auto located = LocateCatalog(f.program);
        ASSERT_TRUE(located.has_value());
        EXPECT_EQ(*located, PlaceOf(tape.catalog.back()));

        EXPECT_TRUE(f.ProtocolHasLine("Excluded: " + f.src + "skip/x.txt <0 KBytes> "));
        EXPECT_TRUE(f.ProtocolHasLine("Excluded: " + f.src + "skip/deeper/y.txt <0 KBytes> "));
        EXPECT_TRUE(f.ProtocolHasLine("Skipped: " + f.src + "dangling <0 KBytes> "));
        EXPECT_EQ(f.ProtocolHasLine("Skipped: " + secret + " <0 KBytes> "), !secretReadable);
        EXPECT_TRUE(f.ProtocolHasLine("Passed over (not a regular file): " + f.src + "fifo"));
        EXPECT_TRUE(f.ProtocolHasLine("Not followed (link to a directory): " + f.src + "loop"));
        if (!soft) {
            // 3145733 / 1024 is 3072 and a fraction, and the fraction is dropped.
            EXPECT_TRUE(f.ProtocolHasLine(f.src + "big.bin <3072 KBytes> "));
        }
        // Two files below skip/ and the dangling link make 3. The fifo and the directory link get
        // protocol lines of their own but are not counted as skipped.
        const int skipped = 3 + (secretReadable ? 0 : 1);
        EXPECT_TRUE(f.ProtocolHasLine(std::to_string(expected.size() + 1) + " Files proceded."));
        EXPECT_TRUE(f.ProtocolHasLine(std::to_string(skipped) + " Files skipped."));
        // The source files add up to about 3.28 MB, shown as 3. The figure is the same in both
        // modes, so it measures what was read and not what was written.
        EXPECT_TRUE(f.ProtocolHasLine("3 MB proceded."));
        EXPECT_EQ(f.host.Value(Shown::SkippedFiles), skipped);
        EXPECT_EQ(f.host.Value(Shown::SourceMegabytes), 3);
        EXPECT_EQ(f.host.Page(), Shown::ProtocolPage);
    }
}

TEST(BackupRun, SpansTapesWhenTheyFill) {
    BackupFixture f(40); // 30 blocks per tape: under 1 MB of data each
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 3; ++i) {
        // Three files make 2100000 bytes, more than two tapes of under 1048576 bytes each can
        // take, so a third is needed. A different seed per file lets mixed-up parts show.
        const std::string content = Pattern(700000, 10 + i);
        expected[f.Put("part" + std::to_string(i), content)] = content;
    }
    ASSERT_TRUE(StartBackupRun(f.program));
    // The magazine's blank cartridges take tapes 2 and 3; nobody is asked for them.
    for (const std::string& text : f.host.MessageTexts())
        EXPECT_FALSE(text.starts_with("Tape full!")) << text;
    EXPECT_TRUE(f.ProtocolHasLine("Autoloader: cartridge tape2 (blank) loaded to be written"));
    EXPECT_TRUE(f.ProtocolHasLine("Autoloader: cartridge tape3 (blank) loaded to be written"));
    EXPECT_EQ(f.ProtocolCount("Tape 3 at "), 1);

    TapeContents tape = f.ReadBack();
    EXPECT_TRUE(tape.endedAtMarker);
    std::map<std::string, std::string> found;
    for (const auto& r : tape.files)
        found[r.name] = r.data;
    // Equality needs data joined across a cartridge change: the second file starts about 700000
    // bytes into the first tape and cannot end there.
    EXPECT_EQ(found, expected);
    EXPECT_EQ(NamesOf(tape.catalog), NamesOf(tape.files));
    // The catalog and its marker are on the last tape.
    EXPECT_EQ(f.drive.ReadStatus().Loaded, "tape3");
}

TEST(BackupRun, NoTapeForTheNextPartWritesNothingMoreOnTheTapeInTheDrive) {
    BackupFixture f(40);
    // A magazine of one: after the unload the loader brings the same tape back.
    for (int i = 2; i <= 8; ++i)
        std::remove(f.drive.ImagePath("tape" + std::to_string(i)).c_str());
    // Guards the setup: with a blank cartridge left in the magazine the run could go on and the
    // refusal below would not be reached.
    ASSERT_EQ(f.drive.Cartridges(), std::vector<std::string>{"tape1"});
    f.Put("part0", Pattern(700000, 1));
    // Together the files need 1400000 bytes, so the second one hits the end of tape 1 while it is
    // being written.
    f.Put("part1", Pattern(700000, 2));
    EXPECT_FALSE(StartBackupRun(f.program));
    const auto errors = f.ErrorBoxes();
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "No cartridge may be overwritten: every cartridge in the magazine holds a "
                        "tape of the set being written. The files saved so far on tape 1 can be "
                        "read with <Load Catalog sequentiell>."),
              errors.end());
    // Tape 1 ends with its tape-full block: no catalog or marker was written over it.
    const std::string image = f.Image("tape1");
    // Thirty blocks of the set and one closing block. A longer image would mean that something was
    // written after the tape was declared full.
    EXPECT_EQ(image.size(), 31u * kTapeBlockSize);
    EXPECT_EQ(image.substr(30 * kTapeBlockSize + 1, 6), "XENDEX");
    EXPECT_EQ(f.ProtocolCount(f.program.state.CatalogPath), 0);
    EXPECT_FALSE(f.program.state.BackupRunning);
}

TEST(BackupRun, AppendAddsBehindTheLastBackupWithOneCatalog) {
    BackupFixture f;
    f.program.job.Softcompression = true; // the catalog is packed and unpacked on the way
    const std::string a1 = f.Put("first/a1", Pattern(40000, 1));
    const std::string a2 = f.Put("first/a2", "a2");
    f.program.job.IncludeList = {f.src + "first/"};
    ASSERT_TRUE(StartBackupRun(f.program));
    const TapeContents before = f.ReadBack();
    ASSERT_EQ(before.files.size(), 2u);

    const std::string b1 = f.Put("second/b1", Pattern(70000, 2));
    // Names the new file alone, so the two older names can get into the final catalog only by
    // being taken over from the one already on tape.
    f.program.job.IncludeList = {b1};
    f.program.job.Append = true;
    // LoadTapeDescription reads the cartridge in the drive, so tape1 has to be loaded first. The
    // append in turn relies on the description being valid, hence the assertion before the run.
    f.drive.Load("tape1");
    LoadTapeDescription(f.program);
    ASSERT_TRUE(f.program.state.DescriptionValid);
    ASSERT_TRUE(StartBackupRun(f.program)) << ::testing::PrintToString(f.Protocol());
    const std::int64_t appendedBytes = f.program.state.TapeBytes;

    TapeContents after = f.ReadBack();
    // The counter holds what this backup wrote: the new file and the catalog, not the old
    // catalog read back at its start.
    EXPECT_EQ(appendedBytes, std::int64_t{after.files.back().header.DataSize} + 296 +
                                 after.catalogHeader.DataSize + 296);
    EXPECT_TRUE(after.endedAtMarker);
    // The old catalog and marker were overwritten: one catalog, listing both backups.
    EXPECT_EQ(after.catalogRecords, 1);
    EXPECT_EQ(NamesOf(after.files),
              (std::vector<std::string>{NamesOf(before.files)[0], NamesOf(before.files)[1], b1}));
    EXPECT_EQ(NamesOf(after.catalog), NamesOf(after.files));
    EXPECT_EQ(after.files[2].data, Pattern(70000, 2));
    // Compares old tape data with the source file, so an append that began too early and wrote
    // over the first backup would be noticed.
    EXPECT_EQ(after.files[0].data, ReadFile(after.files[0].name));
    EXPECT_EQ(*LocateCatalog(f.program), PlaceOf(after.catalog.back()));
    (void)a1;
    (void)a2;
}

// Builds a tape with a valid description and an end marker that points at an ordinary file record.
// An append has to look at what stands at that position before it writes anything.
TEST(BackupRun, AppendIsRefusedWhenTheMarkerDoesNotLeadToACatalog) {
    BackupFixture f;
    TapeHandle h = f.StartSet();
    TFileHeader header;
    header.Name = "/elsewhere/other";
    // Has to equal the number of bytes written after the header, here the three of "abc", or the
    // record would not end where its header says.
    header.DataSize = 3;
    // Taken before the header is written, so it is the start of this record; passed to
    // WriteEndMarker, it makes the marker lead here.
    const TTapePosition at = f.program.tape.StreamPosition;
    WriteFileHeader(f.stream, h, header);
    f.Write(h, "abc");
    WriteEndMarker(f.program, h, at);
    CloseTape(f.program.clock, h, 1);
    // Taken after CloseTape, so the comparison at the end covers the finished tape.
    const std::string image = f.Image("tape1");

    f.Put("new", "new data");
    f.program.job.Append = true;
    LoadTapeDescription(f.program);
    // Shows that the description is accepted, so the refusal that follows comes from the marker's
    // target.
    ASSERT_TRUE(f.program.state.DescriptionValid);
    EXPECT_FALSE(StartBackupRun(f.program));
    ASSERT_EQ(f.ErrorBoxes().size(), 1u);
    EXPECT_NE(f.ErrorBoxes()[0].find("Nothing was appended"), std::string::npos);
    EXPECT_EQ(f.Image("tape1"), image);
    EXPECT_FALSE(f.ProtocolHasLine(f.src + "new <0 KBytes> "));
    // The record the marker led to must not be left behind as a file in the work directory.
    EXPECT_FALSE(FileExists(f.program.state.WorkDir + "other"));
    EXPECT_FALSE(f.program.state.BackupRunning);
}

TEST(BackupRun, CancelledBackupStillEndsWithCatalogAndMarker) {
    BackupFixture f;
    for (int i = 0; i < 6; ++i)
        f.Put("f" + std::to_string(i), Pattern(1000, i));
    // Eject and verify are both switched on, so their absence after the cancel is a result of the
    // cancel and not of the options.
    f.program.job.EjectTapeAfterBackup = true;
    f.program.job.VerifyAfterBackup = true;
    const std::string marker = f.dir / "after-ran";
    f.program.job.DoAfterBackup = "touch '" + marker + "'";
    bool pressed = false;
    // The hook runs while StartBackupRun pumps messages, as a user's click would. It sets the flag
    // once, when the counter reaches 2, so four of the six files are never saved.
    f.host.onPump = [&] {
        if (!pressed && f.program.state.FilesProcessed == 2) {
            pressed = true;
            f.program.state.CancelFlag = true;
        }
    };
    EXPECT_FALSE(StartBackupRun(f.program));
    // The hook refers to locals of this test and watches the counter, so it is removed before the
    // tape is read back.
    f.host.onPump = nullptr;
    EXPECT_TRUE(f.program.state.CancelFlag);
    EXPECT_FALSE(f.program.state.BackupRunning);
    // No verify and no eject after a cancel.
    EXPECT_EQ(f.drive.ReadStatus().Loaded, "tape1");
    EXPECT_EQ(f.ProtocolCount("Verify startet at: "), 0);

    TapeContents tape = f.ReadBack();
    EXPECT_TRUE(tape.endedAtMarker);
    EXPECT_EQ(tape.files.size(), 2u);
    EXPECT_EQ(NamesOf(tape.catalog), NamesOf(tape.files));
    // The catalog's own record counts as a processed file.
    EXPECT_TRUE(f.ProtocolHasLine("3 Files proceded.")) << ::testing::PrintToString(f.Protocol());

    // The command after the backup still runs.
    EXPECT_TRUE(WaitUntil([&] { return FileExists(marker); }));
}

TEST(BackupRun, ACatalogThatCannotGoToTapeFailsTheRun) {
    BackupFixture f;
    f.Put("a.txt", "alpha");
    // A program directory so deep that the catalog's path exceeds a tape name.
    std::string deep = f.dir.path();
    // Each added name has 60 characters, which the file system accepts, but the whole path reaches
    // at least 300 bytes while a name on tape holds 255.
    while (deep.size() < 300)
        deep += std::string(60, 'd') + "/";
    MakeDirectories(deep);
    const std::string drive = f.program.state.TapeDevicePath;
    // Points the same program at the deep directory. The device path is saved before and put back
    // after, so the run still writes to the fixture's drive, and the job options are set again
    // afterwards.
    PrepareProgram(f.program, deep);
    f.program.state.TapeDevicePath = drive;
    f.program.job.IncludeList = {f.src};
    f.program.job.ShortProtocoll = false;
    f.program.job.Softcompression = false;

    EXPECT_FALSE(StartBackupRun(f.program));
    const auto errors = f.ErrorBoxes();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("could not be stored on tape"), std::string::npos);
    EXPECT_FALSE(f.program.state.BackupRunning);
    // The file itself is on tape and ends at the marker.
    TapeContents tape = f.ReadBack();
    // Failing to store the catalog does not stop the marker from being written, so a reader still
    // finds a proper end; the false result and the error box report the loss.
    EXPECT_TRUE(tape.endedAtMarker);
    EXPECT_EQ(tape.files.size(), 1u);
    EXPECT_EQ(tape.catalogRecords, 0);
}

TEST(BackupRun, RefusedRunsLeaveTheTapeUntouched) {
    // One row per reason to refuse. setUp spoils one thing in an otherwise runnable fixture, and a
    // null protocol means that no line is looked for.
    const struct {
        const char* name;
        void (*setUp)(BackupFixture&);
        const char* message; // part of the box that explains it
        const char* protocol;
    } cases[] = {
        {"empty include list",
         [](BackupFixture& f) {
             f.program.job.IncludeList = {"", " "};
         },
         "The include list is empty", nullptr},
        {"before-command missing",
         [](BackupFixture& f) { f.program.job.DoBeforeBackup = "nonexistent-prepare --now"; },
         "nonexistent-prepare --now. Error The specified file was not found.",
         "Error in before Backup Parameter"},
        {"disk line without a number",
         [](BackupFixture& f) { f.program.job.IncludeList = {"harddisk one"}; }, "names no disk",
         "0 Files proceded."},
        {"drive busy", [](BackupFixture& f) { f.program.state.DriveHolder = "Rewind Tape"; },
         "The tape drive is busy with \"Rewind Tape\"", nullptr},
        {"no medium",
         [](BackupFixture& f) {
             auto settings = f.drive.ReadSettings();
             settings.NoMedium = true;
             f.drive.WriteSettings(settings);
         },
         "There is no media in the drive", "0 Files proceded."},
        {"write-protected tape",
         [](BackupFixture& f) { f.drive.SetCartridgeProtected("tape1", true); },
         "The media is write protected.", "0 Files proceded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupFixture f;
        f.Put("file", "data");
        c.setUp(f);
        // Taken after setUp, so a change the case itself makes to the cartridge is not blamed on
        // the run.
        const std::string image = f.Image("tape1");
        EXPECT_FALSE(StartBackupRun(f.program));
        EXPECT_EQ(f.Image("tape1"), image);
        EXPECT_FALSE(f.program.state.BackupRunning);
        bool shown = false;
        for (const auto& text : f.host.MessageTexts())
            shown = shown || text.find(c.message) != std::string::npos;
        EXPECT_TRUE(shown) << ::testing::PrintToString(f.host.MessageTexts());
        if (c.protocol != nullptr) {
            EXPECT_TRUE(f.ProtocolHasLine(c.protocol));
        }
        // A failed before-command ends the run before the statistics.
        EXPECT_EQ(f.ProtocolCount("Backup finished at: "),
                  c.protocol != nullptr && std::string(c.protocol) == "0 Files proceded." ? 1 : 0);
    }
}

TEST(BackupRun, WaitTimesAreWholeSecondsElseReportedAsNoWait) {
    // The upper limit fits milliseconds in a 32-bit int: 2147483 s are 2147483000 ms, below
    // 2147483647, while 2147484 s would exceed it. Signs, fractions and leading blanks are
    // rejected, not trimmed or rounded.
    const struct {
        const char* text;
        std::optional<int> seconds;
    } cases[] = {{"0", 0},
                 {"5", 5},
                 {"2147483", 2147483},
                 {"2147484", std::nullopt},
                 {"", std::nullopt},
                 {"-1", std::nullopt},
                 {"1.5", std::nullopt},
                 {" 5", std::nullopt},
                 {"five", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseWaitTime(c.text), c.seconds) << c.text;

    for (const char* wait : {"5", "x"}) {
        SCOPED_TRACE(wait);
        BackupFixture f;
        f.Put("file", "data");
        f.program.job.DoBeforeBackup = "true";
        f.program.job.DoBeforeBackupWaitTime = wait;
        ASSERT_TRUE(StartBackupRun(f.program));
        const bool whole = std::string(wait) == "5";
        // The fixture's clock records the requested sleep in milliseconds, so 5 seconds show as at
        // least 5000. An unusable wait time costs only the wait: the run still succeeds and
        // reports it.
        EXPECT_EQ(f.clock.sleptMs >= 5000, whole) << f.clock.sleptMs;
        EXPECT_EQ(f.ProtocolHasLine("Wait Time \"x\" is not a whole number of seconds; no wait."),
                  !whole);
    }
}

TEST(BackupRun, AnUnwritableLogEndsTheRunWithItsStatesCleared) {
    BackupFixture f;
    f.Put("file", "data");
    // The path names an existing directory and ends in a slash, so it cannot be opened as a log
    // file for writing.
    f.program.state.LogPath = f.dir / "log-is-a-directory/";
    MakeDirectories(f.program.state.LogPath);
    EXPECT_THROW(StartBackupRun(f.program), RunError);
    EXPECT_FALSE(f.program.state.BackupRunning);
    // A holder left behind would make the next run refuse with the "busy" message, as the drive
    // busy case above shows.
    EXPECT_TRUE(f.program.state.DriveHolder.empty());
    EXPECT_TRUE(f.host.IsEnabled(Shown::StartBackupButton));
    EXPECT_EQ(f.host.CurrentCursor(), Cursor::Default);
}

TEST(BackupRun, VerifyAfterBackupComparesTheTapeWithTheFiles) {
    BackupFixture f;
    f.Put("a/file", Pattern(50000, 7));
    f.Put("b", "short");
    f.program.job.VerifyAfterBackup = true;
    // Set together with verify to check the order: the comparison needs the tape, so ejecting has
    // to wait for it.
    f.program.job.EjectTapeAfterBackup = true;
    EXPECT_TRUE(StartBackupRun(f.program)) << ::testing::PrintToString(f.Protocol());
    EXPECT_EQ(f.ProtocolCount("Verify startet at: "), 1);
    EXPECT_TRUE(f.ErrorBoxes().empty());
    const auto report = f.host.Lines(Shown::VerifyReport);
    // Counts the two source files; the catalog's own record is not among them.
    EXPECT_NE(std::find(report.begin(), report.end(), "2 Files OK"), report.end())
        << ::testing::PrintToString(report);
    EXPECT_NE(f.drive.ReadStatus().Loaded, "tape1"); // ejected after the verify
}

} // namespace
} // namespace reelkeep
