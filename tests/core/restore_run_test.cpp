#include "job/job_options.h"
#include "restore/restore_question.h"
#include "restore/restore_tree.h"
#include "restore_fixture.h"
#include "shell/shown_lists.h"
#include "tape/tape_state.h"

#include <deque>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::Exists;
using test::MtimeNs;
using test::ReadFile;
using test::RestoreFixture;

// Every source file is back under the restore directory, byte for byte and with its time:
// to the millisecond from the record's header, to the zip entry's two seconds when packed.
void ExpectAllRestored(RestoreFixture& f) {
    auto all = f.files;
    all.emplace_back(f.packedName, f.packedData);
    for (auto& [name, data] : all) {
        const std::string back = f.Restored(name);
        ASSERT_TRUE(Exists(back)) << back;
        EXPECT_EQ(ReadFile(back), data) << name;
        EXPECT_NEAR(static_cast<double>(MtimeNs(back)),
                    static_cast<double>(MtimeNs(f.source / name)), name == f.packedName ? 2e9 : 1e6)
            << name;
    }
}

std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> found;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory()) found.push_back(e.path().filename().string());
    return found;
}

// A host whose "Restoredialog" also answers for all remaining files.
struct AnsweringForAllHost : test::StatusRecordingHost, RestoreQuestions {
    std::deque<Confirmation> answers;
    int asked = 0;
    Confirmation ConfirmRestoreTarget(const std::string&) override {
        ++asked;
        Confirmation answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// The fixture's directories, work files, tape and job in a program of its own host (the run
// locks stay the fixture's own).
void TakeOverFixture(Program& program, RestoreFixture& f) {
    const ProgramState& from = f.program.state;
    ProgramState& to = program.state;
    to.ProgramDir = from.ProgramDir;
    to.WorkDir = from.WorkDir;
    to.CatalogFileName = from.CatalogFileName;
    to.HeaderFileName = from.HeaderFileName;
    to.CatalogPath = from.CatalogPath;
    to.HeaderPath = from.HeaderPath;
    to.ZipPath = from.ZipPath;
    to.WorkCopyDir = from.WorkCopyDir;
    to.JobFileName = from.JobFileName;
    to.LogPath = from.LogPath;
    to.TapeDescription = from.TapeDescription;
    to.DescriptionValid = from.DescriptionValid;
    to.TapeDevicePath = from.TapeDevicePath;
    program.tape = f.program.tape;
    program.job = f.program.job;
}

TEST(RestoreRun, AnAnswerForAllHoldsForTheRestOfTheRun) {
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        RestoreFixture f;
        f.WriteSet();
        AnsweringForAllHost host;
        Program program(host, f.clock);
        TakeOverFixture(program, f);
        program.job.RestoreOptions = 0;
        // The first file is confirmed by itself, the second question answered for all.
        host.answers.push_back({f.Restored(f.files[0].first), false});
        host.answers.push_back({yes ? std::optional(std::string("edited")) : std::nullopt, true});
        SetRestoreList(program.host, program.state, {"/"});

        const RestoreOutcome outcome = RestoreSelection(program);
        EXPECT_EQ(host.asked, 2);
        EXPECT_EQ(outcome.failed, 0);
        if (yes) {
            // "Yes to all" takes every file to its offered target, the one it answered too.
            EXPECT_EQ(outcome.restored, 6);
            ExpectAllRestored(f);
        } else {
            EXPECT_EQ(outcome.restored, 1);
            const auto protocol = host.Lines(Shown::ProtocolLog);
            EXPECT_NE(
                std::find(protocol.begin(), protocol.end(),
                          "Not restored: " + f.Restored(f.files[1].first) + " (not confirmed)"),
                protocol.end());
        }
    }
}

// "Yes to all" puts every file in place over what stands there; "No to all" makes nothing, not
// even a directory.
TEST(RestoreRun, YesToAllOverwritesAndNoToAllMakesNothing) {
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        RestoreFixture f;
        f.WriteSet();
        if (yes)
            for (auto& [name, data] : f.files) {
                std::filesystem::create_directories(
                    std::filesystem::path(f.Restored(name)).parent_path());
                test::WriteFile(f.Restored(name), "older copy");
            }
        AnsweringForAllHost host;
        Program program(host, f.clock);
        TakeOverFixture(program, f);
        program.job.RestoreOptions = 0;
        host.answers.push_back({yes ? std::optional(std::string("anything")) : std::nullopt, true});
        SetRestoreList(program.host, program.state, {"/"});

        const RestoreOutcome outcome = RestoreSelection(program);
        EXPECT_EQ(host.asked, 1);
        EXPECT_EQ(outcome.failed, 0);
        EXPECT_EQ(outcome.restored, yes ? 6 : 0);
        if (yes) {
            ExpectAllRestored(f);
            EXPECT_TRUE(host.MessageTexts().empty());
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(f.target.path()));
        }
    }
}

TEST(RestoreRun, EachOptionRestoresTheSetIntoAFreshDirectory) {
    for (int option : {0, 1, 2}) {
        SCOPED_TRACE(option);
        RestoreFixture f;
        f.WriteSet();
        f.program.job.RestoreOptions = option;
        for (int i = 0; i < 6; ++i) // the asking mode: every proposed target confirmed
            f.host.QueueInput(f.Restored(i < 5 ? f.files[i].first : f.packedName));
        // A directory entry covering the whole file system also covers the work directory.
        SetRestoreList(f.program.host, f.program.state, {"/"});

        const RestoreOutcome outcome = RestoreSelection(f.program);
        EXPECT_EQ(outcome.restored, 6);
        EXPECT_EQ(outcome.failed, 0);
        EXPECT_FALSE(outcome.incomplete);
        ExpectAllRestored(f);
        // The catalog is read like any record but never restored, and no work copy stays.
        for (const auto& name : FilesBelow(f.target.path()))
            EXPECT_NE(name, "reelkeep catalog.dat");
        EXPECT_TRUE(FilesBelow(f.program.state.WorkDir).empty());

        EXPECT_EQ(f.host.Value(Shown::RestoredFiles), 6);
        EXPECT_TRUE(f.ProtocolMentions(f.Restored("sub/big.bin") + " <96 KBytes> "));
        EXPECT_TRUE(f.ProtocolMentions("6 Files proceded."));
        EXPECT_TRUE(f.ProtocolMentions("Restore startet at: "));
        EXPECT_TRUE(f.host.Text(Shown::StatusLine).starts_with("Restore finished at: "));
        EXPECT_EQ(f.host.Page(), Shown::ProtocolPage);
        EXPECT_TRUE(f.host.IsEnabled(Shown::StartRestoreButton));
    }
}

TEST(RestoreRun, OverwriteRulesForAnExistingTarget) {
    enum Ask { kNoAsk, kConfirm, kEdit, kCancel };
    const struct {
        int option;
        Ask ask;
        bool replaced;
        int restored;
        int failed;
    } cases[] = {
        {1, kNoAsk, false, 0, 0},   // never: the old file stays, not counted
        {2, kNoAsk, true, 1, 0},    // ever: replaced
        {0, kConfirm, false, 0, 1}, // asking, confirmed onto the existing file: told, kept
        {0, kEdit, false, 1, 0},    // asking, edited to a free path: restored there
        {0, kCancel, false, 0, 0},  // asking, cancelled: nothing happens
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.option) + "/" + std::to_string(c.ask));
        RestoreFixture f;
        f.WriteSet();
        const std::string existing = f.Restored("a.txt");
        std::filesystem::create_directories(std::filesystem::path(existing).parent_path());
        test::WriteFile(existing, "old");
        const std::string edited = f.target / "elsewhere.txt";
        f.program.job.RestoreOptions = c.option;
        if (c.ask == kConfirm) f.host.QueueInput(existing);
        if (c.ask == kEdit) f.host.QueueInput(edited);
        if (c.ask == kCancel) f.host.QueueInput(std::nullopt);
        SetRestoreList(f.program.host, f.program.state, {f.source / "a.txt"});

        const RestoreOutcome outcome = RestoreSelection(f.program);
        EXPECT_EQ(ReadFile(existing), c.replaced ? "alpha\n" : "old");
        EXPECT_EQ(outcome.restored, c.restored);
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(f.host.Value(Shown::RestoredFiles), c.restored);
        EXPECT_EQ(Exists(edited), c.ask == kEdit);
        const auto texts = f.Texts();
        const bool told = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
            return t.find("could not restored") != std::string::npos;
        });
        EXPECT_EQ(told, c.ask == kConfirm);
        // Work copies go with the run, also of a file kept back or a failed move.
        EXPECT_TRUE(FilesBelow(f.program.state.WorkDir).empty());
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::path(existing).parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".reelkeep-partial"), std::string::npos);
    }
}

TEST(RestoreRun, PlainFilesAreWrittenBesideTheirTargetAndUnselectedRecordsNowhere) {
    RestoreFixture f;
    f.WriteSet();
    // A work directory that cannot be written: a plain record must not need it.
    f.program.state.WorkDir = f.dir / "missing/";
    f.program.job.RestoreOptions = 2;
    SetRestoreList(f.program.host, f.program.state,
                   {f.source / "sub/big.bin", f.source / "exact.bin"});

    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_EQ(outcome.restored, 2);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_TRUE(f.ErrorBoxes().empty()) << ::testing::PrintToString(f.ErrorBoxes());
    EXPECT_EQ(ReadFile(f.Restored("sub/big.bin")), f.files[2].second);
    EXPECT_EQ(ReadFile(f.Restored("exact.bin")), f.files[4].second);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(f.target.path()))
        if (e.is_regular_file()) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"big.bin", "exact.bin"}));
}

TEST(RestoreRun, EntriesSelectFilesAndTheFirstSelectingEntryNamesTheTarget) {
    RestoreFixture f;
    f.WriteSet();
    f.program.job.RestoreOptions = 2;
    const std::string big = f.source / "sub/big.bin";
    SetRestoreList(f.program.host, f.program.state,
                   {
                       f.source / "nothing.txt", // selects nothing
                       "",
                       big,                 // a file entry
                       f.source / "sub/",   // a directory entry, also big.bin
                       f.source / "a.txt/", // not a directory: selects nothing
                   });
    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_EQ(outcome.restored, 3); // big.bin once, empty, packed.txt
    EXPECT_TRUE(Exists(f.Restored("sub/big.bin")));
    EXPECT_TRUE(Exists(f.Restored("sub/deeper/empty")));
    EXPECT_TRUE(Exists(f.Restored("sub/packed.txt")));
    EXPECT_FALSE(Exists(f.Restored("a.txt")));
    EXPECT_FALSE(Exists(f.Restored("A.txt")));
    EXPECT_TRUE(FilesBelow(f.program.state.WorkDir).empty());
}

TEST(RestoreRun, RestoreDirectoryWithoutSlashIsADirectoryAndEmptyMeansTheStoredPath) {
    RestoreFixture f;
    f.WriteSet();
    f.program.job.RestoreOptions = 2;
    const std::string a = f.source / "a.txt";
    SetRestoreList(f.program.host, f.program.state, {a});

    f.program.job.RestorePath = f.target / "into"; // no trailing "/"
    EXPECT_EQ(RestoreSelection(f.program).restored, 1);
    EXPECT_EQ(ReadFile(f.target / "into/" + a.substr(1)), "alpha\n");

    ::unlink(a.c_str());
    f.program.job.RestorePath = "";
    EXPECT_EQ(RestoreSelection(f.program).restored, 1);
    EXPECT_EQ(ReadFile(a), "alpha\n");
}

TEST(RestoreRun, AnEmptyListReadsNoTape) {
    RestoreFixture f;
    f.WriteSet();
    SetRestoreList(f.program.host, f.program.state, {"", " "});
    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_EQ(outcome.restored, 0);
    EXPECT_TRUE(f.Said("No Files or Directories selected!"));
    EXPECT_EQ(f.program.state.TapeBytes, 0);
    EXPECT_TRUE(f.host.IsEnabled(Shown::StartRestoreButton));
}

TEST(RestoreRun, NoNameLeadsOutOfTheRestoreDirectory) {
    RestoreFixture f;
    test::TempDir outside;
    // A directory below the restore directory that is a link to somewhere else.
    std::filesystem::create_directories(f.target / "linked");
    std::filesystem::create_directory_symlink(outside.path(), f.target / "linked/away");
    f.writer.Start();
    f.writer.AddRecord("/data/../../escape.txt", "climb");
    f.writer.AddRecord("/linked/away/planted.txt", "through the link");
    f.writer.AddRecord("/data/fine.txt", "fine");
    f.writer.Finish();
    f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();
    f.program.job.RestoreOptions = 2;
    SetRestoreList(f.program.host, f.program.state, {"/"});

    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_EQ(outcome.restored, 2);
    EXPECT_EQ(outcome.failed, 1);
    EXPECT_EQ(ReadFile(f.target / "data/fine.txt"), "fine");
    EXPECT_TRUE(FilesBelow(outside.path()).empty());
    EXPECT_FALSE(Exists(f.target.path() + "../escape.txt"));
    // ".." climbs nowhere: it becomes a directory of its own, named so that it says so.
    EXPECT_EQ(ReadFile(f.target / "data/%2E%2E/%2E%2E/escape.txt"), "climb");
    EXPECT_TRUE(f.ProtocolMentions("Restored as: " + f.target / "data/%2E%2E/%2E%2E/escape.txt" +
                                   " (stored as /data/../../escape.txt"));
    EXPECT_TRUE(f.ProtocolMentions("Refused: /linked/away/planted.txt"));
}

TEST(RestoreRun, ACutStreamRestoresTheCompleteFilesBeforeTheCut) {
    RestoreFixture f;
    f.WriteSet();
    // End of the recorded data inside big.bin's data (blocks 1 and 2 stay).
    std::filesystem::resize_file(f.drive.ImagePath("tape1"), 3 * kTapeBlockSize);
    f.program.job.RestoreOptions = 2;
    SetRestoreList(f.program.host, f.program.state, {"/"});

    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_TRUE(outcome.incomplete);
    EXPECT_EQ(outcome.restored, 2);
    EXPECT_EQ(ReadFile(f.Restored("a.txt")), "alpha\n");
    EXPECT_EQ(ReadFile(f.Restored("A.txt")), "upper case twin\n");
    EXPECT_FALSE(Exists(f.Restored("sub/big.bin")));
    EXPECT_FALSE(f.ErrorBoxes().empty());
    EXPECT_TRUE(f.ProtocolMentions("2 Files proceded."));
}

TEST(RestoreRun, AMultiTapeSetIsReadFromTape1WithTheAutoloaderBringingEachTape) {
    RestoreFixture f(13); // two data blocks per tape
    f.WriteSet();
    const std::vector<std::string> written = f.LaterTapesOfSet();
    ASSERT_GE(written.size(), 2u);
    const std::string last = written.back();

    // The restore starts on the last tape; the operator brings tape 1, then offers tape 3
    // where tape 2 is wanted before bringing the right one.
    std::vector<std::string> asked;
    std::vector<std::string> offers = {"tape3", "tape2", "tape3", "tape4"};
    std::size_t nextOffer = 0;
    f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
        if (m.text.starts_with("Please insert Tape 1")) f.drive.Load("tape1");
        if (m.text.starts_with("Tape at end!")) {
            asked.push_back(m.text);
            f.drive.Load(offers.at(nextOffer++));
        }
        return std::nullopt;
    };
    f.drive.Load(last);
    f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();
    f.program.job.RestoreOptions = 2;
    SetRestoreList(f.program.host, f.program.state, {"/"});

    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_FALSE(outcome.incomplete);
    EXPECT_EQ(outcome.restored, 6);
    ExpectAllRestored(f);
    // The magazine holds the whole set: the virtual autoloader brings every tape itself.
    EXPECT_FALSE(f.Said("Please insert Tape 1 of the current Tape Set and press then ok!"));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(f.ProtocolMentions("Autoloader: cartridge tape1 with Tape 1 loaded"));
    EXPECT_TRUE(f.ProtocolMentions("Autoloader: cartridge tape2 with Tape 2 loaded"));
}

} // namespace
} // namespace reelkeep

namespace reelkeep {
namespace {

// A directory on another file system than the work directory, removed afterwards.
struct OtherFileSystemDir {
    std::string path;
    OtherFileSystemDir() {
        char name[] = "/dev/shm/reelkeep-restore-XXXXXX";
        if (::mkdtemp(name) != nullptr) path = std::string(name) + "/";
    }
    ~OtherFileSystemDir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

TEST(RestoreRun, AMoveAcrossFileSystemsKeepsBytesTimeAndTheOverwriteRule) {
    RestoreFixture f;
    OtherFileSystemDir other;
    struct stat a {
    }, b{};
    if (other.path.empty() || ::stat(other.path.c_str(), &a) != 0 ||
        ::stat(f.program.state.WorkDir.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    f.WriteSet();
    f.program.job.RestorePath = other.path;
    const std::string big = f.source / "sub/big.bin";
    const std::string back = other.path + big.substr(1);
    SetRestoreList(f.program.host, f.program.state, {big});

    f.program.job.RestoreOptions = 2;
    EXPECT_EQ(RestoreSelection(f.program).restored, 1);
    EXPECT_EQ(ReadFile(back), f.files[2].second);
    EXPECT_NEAR(static_cast<double>(MtimeNs(back)), static_cast<double>(MtimeNs(big)), 1e6);

    test::WriteFile(back, "changed");
    f.program.job.RestoreOptions = 1;
    EXPECT_EQ(RestoreSelection(f.program).restored, 0);
    EXPECT_EQ(ReadFile(back), "changed");
    // Only the file itself is there: no partial copy stays beside it.
    EXPECT_EQ(FilesBelow(other.path).size(), 1u);
}

} // namespace
} // namespace reelkeep

namespace reelkeep {
namespace {

TEST(RestoreRun, WindowsNamesFromOlderTapesGoBelowTheirDriveLetter) {
    RestoreFixture f;
    f.writer.Start();
    f.writer.AddRecord("c:\\data\\a.txt", "from windows");
    f.writer.AddRecord("c:\\data\\sub\\b.txt", "below");
    f.writer.AddRecord("d:\\other.txt", "not selected");
    f.writer.Finish();
    f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();
    f.program.job.RestoreOptions = 2;
    SetRestoreList(f.program.host, f.program.state, {"c:\\data\\"});

    EXPECT_EQ(RestoreSelection(f.program).restored, 2);
    EXPECT_EQ(ReadFile(f.target / "c/data/a.txt"), "from windows");
    EXPECT_EQ(ReadFile(f.target / "c/data/sub/b.txt"), "below");
    EXPECT_FALSE(Exists(f.target / "d"));
}

// Directories removed while the run keeps them open are made again for the next files: the
// one the last file went into, and a parent of the next file's directory.
TEST(RestoreRun, DirectoriesRemovedDuringTheRunAreMadeAgain) {
    namespace fs = std::filesystem;
    RestoreFixture f;
    f.WriteSet();
    f.program.job.RestoreOptions = 2;
    SetRestoreList(f.program.host, f.program.state, {"/"});
    int removedAfter = 0;
    f.host.onPump = [&] {
        const int restored = static_cast<int>(f.host.Value(Shown::RestoredFiles));
        if (restored == removedAfter) return;
        removedAfter = restored;
        if (restored == 1) fs::remove_all(fs::path(f.Restored("a.txt")).parent_path());
        if (restored == 3) fs::remove_all(f.Restored("sub"));
    };
    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_EQ(outcome.restored, 6);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_TRUE(f.ErrorBoxes().empty()) << ::testing::PrintToString(f.ErrorBoxes());
    for (const auto& [name, data] :
         std::vector<std::pair<std::string, std::string>>{{"A.txt", f.files[1].second},
                                                          {"sub/deeper/empty", ""},
                                                          {"exact.bin", f.files[4].second},
                                                          {f.packedName, f.packedData}})
        EXPECT_EQ(ReadFile(f.Restored(name)), data) << name;
}

// Every selected file that does not come back is counted, named in the summary and in a closing
// box; a file the user declined is none of them.
TEST(RestoreRun, SelectedFilesThatDidNotComeBackAreCountedAndNamedAtTheEnd) {
    enum Blocker { kFileForDirectory, kDirectoryForFiles, kEntryMatchingNothing, kDeclined };
    const struct {
        Blocker blocker;
        RestoreReading reading;
        int restored;
        int notRestored;
    } cases[] = {
        // "sub" is a plain file: big.bin, deeper/empty and the packed file cannot go below it.
        {kFileForDirectory, RestoreReading::Seek, 3, 3},
        // A directory stands where a.txt, big.bin and the packed file go.
        {kDirectoryForFiles, RestoreReading::Seek, 3, 3},
        {kDirectoryForFiles, RestoreReading::Sequential, 3, 3},
        {kEntryMatchingNothing, RestoreReading::Seek, 1, 1},
        // "Restore with asking", answered No: the user's choice, not a failure.
        {kDeclined, RestoreReading::Seek, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocker) + "/" + std::to_string(int(c.reading)));
        RestoreFixture f;
        f.WriteSet();
        f.program.job.RestoreOptions = 2;
        std::vector<std::string> entries = {f.source.path()};
        switch (c.blocker) {
        case kFileForDirectory:
            std::filesystem::create_directories(
                std::filesystem::path(f.Restored("sub")).parent_path());
            test::WriteFile(f.Restored("sub"), "in the way");
            break;
        case kDirectoryForFiles:
            for (const std::string name : {"a.txt", "sub/big.bin", f.packedName.c_str()})
                std::filesystem::create_directories(f.Restored(name));
            break;
        case kEntryMatchingNothing:
            entries = {f.source / "a.txt", f.source / "no such file"};
            break;
        case kDeclined:
            f.program.job.RestoreOptions = 0;
            f.host.QueueInput(std::nullopt);
            entries = {f.source / "a.txt"};
            break;
        }
        SetRestoreList(f.program.host, f.program.state, entries);

        const RestoreOutcome outcome = RestoreSelection(f.program, c.reading);
        EXPECT_FALSE(outcome.incomplete);
        EXPECT_EQ(outcome.damaged, 0);
        EXPECT_EQ(outcome.restored, c.restored);
        EXPECT_EQ(outcome.NotRestored(), c.notRestored);
        const std::string summary = NotRestoredText(c.notRestored);
        EXPECT_EQ(f.ProtocolMentions(summary), c.notRestored > 0);
        EXPECT_EQ(f.Said(summary), c.notRestored > 0);
        if (c.notRestored > 0) {
            EXPECT_EQ(summary, std::to_string(c.notRestored) +
                                   (c.notRestored == 1 ? " selected file was not restored"
                                                       : " selected files were not restored") +
                                   " (see \"Not restored:\", \"Refused:\" and \"Not found on "
                                   "tape:\" in the protocol).");
            // Each one is named with its reason.
            const auto protocol = f.Protocol();
            const auto named = std::count_if(protocol.begin(), protocol.end(), [](auto& l) {
                return l.starts_with("Not restored: ") || l.starts_with("Not found on tape: ");
            });
            EXPECT_EQ(named, c.notRestored);
        }
        EXPECT_TRUE(f.host.Text(Shown::StatusLine).starts_with("Restore finished at: "));
    }
}

// A cancelled run ends without the closing box: it says why it ended.
TEST(RestoreRun, ACancelledRunShowsNoClosingBox) {
    RestoreFixture f;
    f.WriteSet();
    f.program.job.RestoreOptions = 2;
    std::filesystem::create_directories(f.Restored("a.txt"));
    SetRestoreList(f.program.host, f.program.state, {f.source.path()});
    f.host.onPump = [&] {
        if (f.host.Value(Shown::RestoredFiles) == 1) f.program.state.CancelFlag = true;
    };
    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_TRUE(outcome.incomplete);
    for (const auto& text : f.Texts())
        EXPECT_EQ(text.find("not restored"), std::string::npos) << text;
}

TEST(RestoreRun, ACancelEndsTheRunWithItsFinishLines) {
    RestoreFixture f;
    f.WriteSet();
    f.program.job.RestoreOptions = 2;
    SetRestoreList(f.program.host, f.program.state, {"/"});
    // The cancel button, pressed once the second file is counted as restored.
    f.host.onPump = [&] {
        if (f.host.Value(Shown::RestoredFiles) == 2) f.program.state.CancelFlag = true;
    };
    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_TRUE(outcome.incomplete);
    EXPECT_EQ(outcome.restored, 2);
    EXPECT_FALSE(Exists(f.Restored("sub/big.bin")));
    EXPECT_TRUE(f.ProtocolMentions("2 Files proceded."));
    EXPECT_TRUE(f.host.IsEnabled(Shown::StartRestoreButton));
}

} // namespace
} // namespace reelkeep
