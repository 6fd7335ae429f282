/*
 * Writes a set of source files to virtual cartridges, verifies it against the disk and checks what
 * the run tells the operator. WriteSet fills the tape, a test may then alter the disk files, the
 * settings or the magazine, and VerifyTape reads the set back and compares. The result shows in
 * three places that have to agree: the returned counts, the report on the verify page and the
 * protocol. Where a set spans several tapes, the host's onMessage hook plays the operator and must
 * be installed before WriteSet, which already asks for cartridges.
 */
#include "job/job_options.h"
#include "restore_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::Pattern;
using test::RestoreFixture;

// Finds text anywhere in a line, so "6 Files OK" would match "16 Files OK" as well. Callers check
// the number of hits to catch missing and repeated lines.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) found.push_back(l);
    return found;
}

TEST(VerifyRun, AGoodTapeReportsEveryFileOk) {
    RestoreFixture f;
    f.WriteSet();
    const VerifyOutcome outcome = RunVerifyOfSet(f.program);
    EXPECT_EQ(outcome.good, 6);
    EXPECT_EQ(outcome.defective, 0);
    EXPECT_FALSE(outcome.incomplete);

    const auto report = f.host.Lines(Shown::VerifyReport);
    EXPECT_TRUE(report[0].starts_with("Verify startet at: "));
    EXPECT_EQ(Matching(report, "   OK").size(), 6u);
    EXPECT_EQ(Matching(report, f.source / "sub/big.bin   OK").size(), 1u);
    // Each summary line must appear exactly once; none of these counts is contained in another
    // line of so small a set.
    for (const char* line : {"6 Files checked", "6 Files OK", "0 Files Defect", "0 MB Tape Data"})
        EXPECT_EQ(Matching(report, line).size(), 1u) << line;
    EXPECT_TRUE(f.ProtocolMentions("6 Files OK"));
    EXPECT_EQ(f.host.Value(Shown::VerifiedFiles), 6);
    // After the run the verify page stays in front and the start button can be used again.
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Verify finished !");
    EXPECT_EQ(f.host.Page(), Shown::VerifyPage);
    EXPECT_TRUE(f.host.IsEnabled(Shown::StartVerifyButton));
    // Work copies, the catalog's among them, are gone.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(f.program.state.WorkDir))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
}

TEST(VerifyRun, ChangedResizedAndDeletedFilesAreDefective) {
    RestoreFixture f;
    f.WriteSet();
    const std::string big = f.source / "sub/big.bin";
    std::string changed = f.files[2].second;
    // Flipping one bit keeps the size the same, so only comparing the contents up to the end can
    // find it.
    changed[changed.size() - 100] ^= 1; // a byte in the last kilobyte
    test::WriteFile(big, changed);
    test::WriteFile(f.source / "exact.bin", std::string(40000, 'x'));
    ::unlink((f.source / "a.txt").c_str());
    // Same whole kilobyte, different size: found by the last chunk.
    test::WriteFile(f.source / "A.txt", "upper case twin\nand more");

    const VerifyOutcome outcome = VerifyTape(f.program);
    // Six files were written and four are spoiled in different ways: contents, size, a missing
    // file and a size that differs by less than a kilobyte.
    EXPECT_EQ(outcome.good, 2);
    EXPECT_EQ(outcome.defective, 4);
    const auto report = f.host.Lines(Shown::VerifyReport);
    const std::string exact = f.source / "exact.bin";
    // The kind of defect decides the wording. Sizes are shown in whole kilobytes, so 40000 bytes
    // appear as 39 against 32 on tape. A.txt still has the same number of kilobytes and therefore
    // gets the line for differing contents, not the one for sizes.
    const std::vector<std::string> errors = {
        "Error in File " + (f.source / "a.txt") + " or File not exists !",
        "Error in File:  " + (f.source / "A.txt"),
        "Error in File:  " + big,
        "Error with filesize " + exact + " <39> / " + f.program.state.WorkCopyDir +
            "exact.bin <32>",
    };
    for (const auto& line : errors) {
        EXPECT_EQ(Matching(report, line).size(), 1u) << line;
        EXPECT_TRUE(f.ProtocolMentions(line)) << line;
    }
    // Framed by empty lines.
    const auto at = std::find(report.begin(), report.end(), errors[2]);
    // Must hold before the neighbouring lines are read through the iterator.
    ASSERT_NE(at, report.end());
    EXPECT_EQ(*(at - 1), "");
    EXPECT_EQ(*(at + 1), "");
    EXPECT_EQ(Matching(report, "4 Files Defect").size(), 1u);
    // The missing file counts as checked too: 2 good and 4 defective make 6.
    EXPECT_EQ(Matching(report, "6 Files checked").size(), 1u);
}

TEST(VerifyRun, ShortProtocollKeepsGoodFilesOutOfTheProtocolOnly) {
    RestoreFixture f;
    f.WriteSet();
    // Set after the backup, so it affects the verify alone. The OK lines leave the protocol but
    // stay in the report, and the summary is kept in both.
    f.program.job.ShortProtocoll = true;
    VerifyTape(f.program);
    EXPECT_EQ(Matching(f.host.Lines(Shown::VerifyReport), "   OK").size(), 6u);
    EXPECT_TRUE(Matching(f.Protocol(), "   OK").empty());
    EXPECT_TRUE(f.ProtocolMentions("6 Files OK"));
}

TEST(VerifyRun, ComparisonEdgeCases) {
    RestoreFixture f;
    // Sizes are chosen around the kilobyte: 2048 bytes leave no partial kilobyte at the end, 5000
    // bytes differ only in the very last byte, and 1500 and 1400 bytes both count as one whole
    // kilobyte, so a comparison of whole kilobytes alone would call them equal.
    const struct {
        const char* what;
        std::string disk;
        std::string work;
        bool same;
    } cases[] = {
        {"both empty", "", "", true},
        {"exactly two kilobytes", Pattern(2048, 1), Pattern(2048, 1), true},
        {"zeros with one late difference", std::string(5000, '\0'), std::string(4999, '\0') + "x",
         false},
        {"1500 and 1400 bytes", std::string(1500, 'a'), std::string(1400, 'a'), false},
    };
    for (const auto& c : cases) {
        test::WriteFile(f.source / "disk", c.disk);
        test::WriteFile(f.source / "work", c.work);
        EXPECT_EQ(CompareFiles(f.program, f.source / "disk", f.source / "work"), c.same) << c.what;
    }
}

TEST(VerifyRun, ATapeWithOnlyTheCatalogChecksNothingAndDiskTapesAreRefused) {
    RestoreFixture f;
    f.writer.Start();
    f.writer.Finish();
    // The verify goes by the description held in the state, so it is read from the tape just
    // written.
    f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();
    const VerifyOutcome empty = VerifyTape(f.program);
    EXPECT_EQ(empty.good + empty.defective, 0);
    EXPECT_EQ(Matching(f.host.Lines(Shown::VerifyReport), "0 Files checked").size(), 1u);

    // Replaces the description on the tape with one whose text is "Disk", the mark by which the
    // verify refuses it.
    TTapeDescription d;
    d.SetSetDate(46000.5);
    d.SetTapeNumber(1);
    d.SetDescriptionText("Disk");
    WriteTapeDescription(f.program, d);
    // A line planted to show that the refusal comes before the report is cleared; a run that
    // started would have replaced it.
    f.host.SetLines(Shown::VerifyReport, {"kept"});
    EXPECT_TRUE(VerifyTape(f.program).incomplete);
    EXPECT_TRUE(f.Said("Disk Data could not verifyed!"));
    EXPECT_EQ(f.host.Lines(Shown::VerifyReport), std::vector<std::string>{"kept"});
}

TEST(VerifyRun, StartsWithTape1OfTheSet) {
    RestoreFixture f(13);
    // Cartridges for the backup in the order they are asked for. A request for a fifth tape makes
    // at() throw instead of loading something wrong.
    std::vector<std::string> written = {"tape2", "tape3", "tape4"};
    std::size_t next = 0;
    // The hook changes the cartridge and returns nullopt, which leaves the answer to the fixture.
    // The branches for tape 1 and for reading on are there in case the operator is asked after
    // all.
    f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
        if (m.text.starts_with("Tape full!")) f.drive.Load(written.at(next++));
        if (m.text.starts_with("Please insert Tape 1")) f.drive.Load("tape1");
        if (m.text.starts_with("Tape at end! Please insert Tape 2")) f.drive.Load("tape2");
        if (m.text.starts_with("Tape at end! Please insert Tape 3")) f.drive.Load("tape3");
        if (m.text.starts_with("Tape at end! Please insert Tape 4")) f.drive.Load("tape4");
        return std::nullopt;
    };
    f.WriteSet(); // ends on the last tape, as a backup does before its verify
    const VerifyOutcome outcome = VerifyTape(f.program);
    // The virtual autoloader brings tape 1 and each next tape itself.
    EXPECT_FALSE(f.Said("Please insert Tape 1 of the current Tape Set and press then ok!"));
    EXPECT_TRUE(f.ProtocolMentions("Autoloader: cartridge tape1 with Tape 1 loaded"));
    EXPECT_EQ(outcome.good, 6);
    EXPECT_EQ(outcome.defective, 0);
}

TEST(VerifyRun, ACancelledRequestForTape1CancelsTheRun) {
    RestoreFixture f(13);
    int next = 2;
    f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
        if (m.text.starts_with("Tape full!")) f.drive.Load("tape" + std::to_string(next++));
        // Only the request for tape 1 is cancelled; the requests during the backup are served, or
        // the set would never be completed.
        if (m.text.starts_with("Please insert Tape 1")) return Answer::Cancel;
        return std::nullopt;
    };
    f.WriteSet(); // ends on a later tape
    // Tape 1 is not in the magazine, and the operator does not bring it.
    ASSERT_EQ(std::rename(f.drive.ImagePath("tape1").c_str(),
                          (f.drive.ImagePath("tape1") + ".out").c_str()),
              0);
    const VerifyOutcome outcome = VerifyTape(f.program);
    EXPECT_TRUE(f.Said("Please insert Tape 1 of the current Tape Set and press then ok!"));
    EXPECT_TRUE(outcome.incomplete);
    EXPECT_EQ(outcome.good, 0);
    // A cancelled run must close its protocol with the cancelled line and never with the finished
    // one.
    EXPECT_FALSE(f.ProtocolMentions("Verify finished at: "));
    EXPECT_TRUE(f.ProtocolMentions("Verify cancelled at: "));
}

TEST(VerifyRun, SmallFilesAreReportedBeforeTheNextTapesLines) {
    RestoreFixture f(13);
    // Small files only, over more than one tape: all compared by the comparison threads.
    f.files.clear();
    // The list and the source tree are filled from the same entry, so that both hold the same name
    // and contents.
    for (int i = 0; i < 40; ++i) {
        f.files.emplace_back("s/f" + std::to_string(i), Pattern(4000, i));
        f.MakeSource(f.files.back().first, f.files.back().second, 1600000000);
    }
    int next = 2;
    f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
        if (m.text.starts_with("Tape full!")) f.drive.Load("tape" + std::to_string(next++));
        return std::nullopt;
    };
    f.WriteSet();
    const VerifyOutcome outcome = VerifyTape(f.program);
    EXPECT_EQ(outcome.good, 41);
    // The tape change's lines stand between the files of tape 1 and those after.
    const auto protocol = f.Protocol();
    std::vector<std::size_t> ok;
    std::size_t loaded = 0;
    // Notes where the OK lines stand and where tape 2 was loaded. If that line never appears,
    // loaded stays 0 and the first comparison below fails.
    for (std::size_t i = 0; i < protocol.size(); ++i) {
        if (protocol[i].ends_with("   OK")) ok.push_back(i);
        if (protocol[i].find("with Tape 2 loaded") != std::string::npos) loaded = i;
    }
    ASSERT_EQ(ok.size(), 41u);
    // Had the comparison threads' results been held back to the end of the run, even the first OK
    // line would come after the tape change.
    EXPECT_LT(ok.front(), loaded);
    EXPECT_GT(ok.back(), loaded);
}

} // namespace
} // namespace reelkeep

namespace reelkeep {
namespace {

TEST(VerifyRun, ACancelWritesTheSummaryWithTheCountsReached) {
    test::RestoreFixture f;
    f.WriteSet();
    // The cancel button, pressed as the second file's comparison begins.
    f.host.onPump = [&] {
        // The counter includes the file being compared. At 2 the first file is done and the second
        // has only begun, hence one good file in the outcome.
        if (f.host.Value(Shown::VerifiedFiles) >= 2) f.program.state.CancelFlag = true;
    };
    const VerifyOutcome outcome = VerifyTape(f.program);
    EXPECT_TRUE(outcome.incomplete);
    EXPECT_EQ(outcome.good, 1);
    EXPECT_EQ(outcome.defective, 0); // a comparison cut short is neither good nor defective
    const auto report = f.host.Lines(Shown::VerifyReport);
    // Compares the whole line, so here the summary must read exactly "1 Files OK".
    EXPECT_NE(std::find(report.begin(), report.end(), std::to_string(outcome.good) + " Files OK"),
              report.end());
    EXPECT_TRUE(f.host.IsEnabled(Shown::StartVerifyButton));
}

} // namespace
} // namespace reelkeep
