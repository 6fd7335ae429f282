/*
 * Runs the operator's tape commands against a virtual drive and checks what they leave on the
 * cartridge, in the status line, in the message boxes and in the protocol. A TapeFixture per test
 * supplies the program handed to the commands, a host that records what is shown, a clock and the
 * drive with its cartridge images. The tape position and the program state outlive a single
 * command, so expected block numbers and box counts follow from the commands run earlier in the
 * same test. Failures are provoked through the drive, by unloading it, protecting a cartridge,
 * limiting its capacity or setting a write fault.
 */
#include "tape/tape_commands.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "tape/drive_access.h"
#include "tape/tape_description.h"

#include "tape_fixture.h"
#include "text_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace reelkeep {
namespace {

using test::HasLine;
using test::TapeFixture;

// Writes blocks from the start of the loaded cartridge.
void WriteBlocks(TapeFixture& f, const std::vector<std::vector<std::uint8_t>>& blocks) {
    // A failed ASSERT leaves just this helper; the calling test runs on with whatever is on the
    // tape.
    ASSERT_TRUE(RewindTape(f.program));
    TapeHandle handle = OpenTape(f.program);
    ASSERT_TRUE(handle);
    for (auto block : blocks) {
        // Shorter contents are filled up with zeros, so {} becomes a block of zeros. The loop
        // takes a copy because of this resize.
        block.resize(kTapeBlockSize);
        ASSERT_EQ(handle->WriteBlock(block.data()), kTapeOk);
    }
}

TEST(EjectTape, WithoutATapeLogsNotEjectedAndShowsNoResult) {
    TapeFixture f;
    f.drive.Unload();
    EXPECT_FALSE(EjectTape(f.program, true));
    const auto protocol = f.Protocol();
    // On a shorter protocol size() - 2 would wrap round to a huge index, so the test has to stop
    // here.
    ASSERT_GE(protocol.size(), 2u);
    EXPECT_EQ(protocol[protocol.size() - 2], std::string(89, '-'));
    EXPECT_EQ(protocol.back(), "Tape not ejected !");
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape not ejected !");
    EXPECT_TRUE(f.host.Messages().empty()); // the rewind failed: no box at all
}

TEST(EjectTape, LogsTheTapeNumberAndTheStackerLoadsTheNextCartridge) {
    TapeFixture f;
    // The number is put into the program state and not written to the cartridge here, so the 255
    // in the log line comes from the state.
    TTapeDescription description;
    description.SetTapeNumber(255);
    f.program.state.TapeDescription = description.bytes();
    EXPECT_TRUE(EjectTape(f.program, true));
    const std::string expected = "Tape 255 at " + FormatDateTime(f.clock.Now()) + " ejected !";
    EXPECT_EQ(f.Protocol().back(), expected);
    EXPECT_EQ(f.host.Text(Shown::StatusLine), expected);
    EXPECT_EQ(f.host.MessageTexts(), std::vector<std::string>{"OK"});
    EXPECT_EQ(f.drive.ReadStatus().Loaded, "tape2");
}

TEST(TapeCommands, LoadTensionEndOfDataAndPosition) {
    TapeFixture f;
    WriteBlocks(f, {{1}, {2}, {3}});
    EXPECT_EQ(LoadTapeCommand(f.program), kTapeOk);
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape loaded");
    EXPECT_EQ(TensionTapeCommand(f.program), kTapeOk);
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "");
    EXPECT_EQ(MoveToEndOfDataCommand(f.program), kTapeOk);
    // The blocks written are 0 to 2, so the end of data is at block 3.
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape at end of Data <Block: 3>");
    EXPECT_EQ(GetTapePositionCommand(f.program), 3);
    ASSERT_TRUE(RewindTape(f.program));
    EXPECT_EQ(GetTapePositionCommand(f.program), 0);
    EXPECT_EQ(f.host.MessageTexts(),
              (std::vector<std::string>{"OK", "OK", "OK", "Tape at Block: 3", "Tape at Block: 0"}));

    f.drive.Unload();
    EXPECT_EQ(LoadTapeCommand(f.program), kTapeNoMedia); // the open failed: error box only
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape loaded");
    EXPECT_EQ(MoveToEndOfDataCommand(f.program), kTapeNoMedia); // no position is claimed
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Moving Tape to end of Data");
    EXPECT_EQ(GetTapePositionCommand(f.program), std::nullopt);
    // Still the box from before the unload: MessageTexts leaves out the error boxes that the
    // failed commands raised.
    EXPECT_EQ(f.host.MessageTexts().back(), "Tape at Block: 0");
}

TEST(TapeCommands, MoveToBlockShowsOkForEachEndMarkerInTheBlock) {
    TapeFixture f;
    std::vector<std::uint8_t> marker(kTapeBlockSize, 0);
    std::memcpy(marker.data() + 1, "XENDEX", 6);
    std::memcpy(marker.data() + kTapeBlockSize - 6, "XENDEX", 6); // last offset searched
    // Block 1 is one letter short of the marker. Block 2 holds it twice, and a search that stopped
    // one offset early would show one OK instead of two.
    WriteBlocks(f, {{}, {'X', 'E', 'N', 'D', 'E'}, marker});

    f.host.QueueInput("2");
    EXPECT_TRUE(MoveTapeToBlockCommand(f.program));
    EXPECT_EQ(f.host.MessageTexts(), (std::vector<std::string>{"OK", "OK"}));
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape at Block 2");

    EXPECT_EQ(MoveTapeToBlock(f.program, "1"), 0);
    EXPECT_EQ(f.host.Messages().size(), 2u);
    // Past the end of data the read fails: the error box, and no stale marker is reported.
    EXPECT_EQ(MoveTapeToBlock(f.program, "7"), std::nullopt);
    EXPECT_EQ(f.ErrorBoxes().size(), 1u);
    // Messages counts error boxes as well: the two OK boxes of block 2 and the box of this failed
    // read.
    EXPECT_EQ(f.host.Messages().size(), 3u);

    for (const char* bad : {"abc", "", "-1", "1.5", "99999999999"})
        EXPECT_THROW(MoveTapeToBlock(f.program, bad), RunError) << bad;
    f.host.QueueInput(std::nullopt);
    EXPECT_FALSE(MoveTapeToBlockCommand(f.program));
}

TEST(TapeCommands, DeleteTapeErasesFromTheCurrentPosition) {
    TapeFixture f;
    WriteBlocks(f, {{1}, {2}, {3}});
    ASSERT_EQ(MoveTapeToBlock(f.program, "1"), 0); // reading block 1 leaves the tape at 2
    EXPECT_EQ(DeleteTapeCommand(f.program), "Erase Ok");
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Erase Ok");
    // Blocks 0 and 1 lie before the position and survive; block 2 is gone.
    EXPECT_EQ(f.drive.List()[0].BlocksWritten, 2);
}

TEST(FormatTape, LeavesEmptyTapeNumber255InBlockZero) {
    TapeFixture f;
    WriteBlocks(f, {{7}, {7}, {7}});
    const double before = f.clock.Now();
    ASSERT_TRUE(FormatTape(f.program));
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape Formated");
    const std::string image = test::ReadFile(f.drive.ImagePath("tape1"));
    ASSERT_EQ(image.size(), kTapeBlockSize); // the old blocks are gone
    EXPECT_EQ(image[8], '\xFF');
    // A length byte of 11, then the text with its trailing space. The literal is split because
    // \x0b followed directly by "E" would be read as one longer hex escape.
    EXPECT_EQ(image.substr(9, 12), std::string("\x0b") + "Empty Tape ");
    double date = 0;
    std::memcpy(&date, image.data(), 8);
    EXPECT_GE(date, before);
    EXPECT_LE(date, f.clock.Now());
    EXPECT_EQ(f.host.Caption(), "Reelkeep 2005  <Empty Tape from: " + FormatDateTime(date) + ">");

    // Cleared so that the true at the end can only come from the read.
    f.program.state.DescriptionValid = false;
    const TTapeDescription read = ReadTapeDescription(f.program);
    EXPECT_EQ(read.DescriptionText(), "Empty Tape ");
    EXPECT_EQ(read.TapeNumber(), 255);
    EXPECT_TRUE(f.program.state.DescriptionValid);
}

TEST(FormatTape, FailureLeavesBlockZeroAsItWas) {
    TapeFixture f;
    WriteBlocks(f, {{'o', 'l', 'd'}});
    f.drive.SetCartridgeProtected("tape1", true);
    EXPECT_FALSE(FormatTape(f.program));
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape Error");
    EXPECT_EQ(test::ReadFile(f.drive.ImagePath("tape1")).substr(0, 3), "old");

    // Partitioning works but block 0 cannot be written: no "Tape Formated" either.
    f.drive.SetCartridgeProtected("tape1", false);
    VirtualDriveSettings settings = f.drive.ReadSettings();
    settings.FailWrite[0] = kTapeWriteFault;
    f.drive.WriteSettings(settings);
    EXPECT_FALSE(FormatTape(f.program));
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape Error");
    // Counted over both failed attempts, which together raise one box.
    EXPECT_EQ(f.ErrorBoxes().size(), 1u);
}

TEST(ZeroFill, ReportsEveryHundredBlocksAndEndsWithTheEndOfMedia) {
    TapeFixture f;
    f.drive.CreateCartridge("small", 250 * kTapeBlockSize);
    f.drive.Load("small");
    f.host.SetText(Shown::ScheduleLabel, "kept");
    EXPECT_EQ(ZeroFillTape(f.program), kTapeEndOfMedia);

    const auto& status = f.host.statusHistory;
    // 100 blocks of 32768 bytes are 3276800 bytes, 3.125 MB, shown without the fraction; 200
    // blocks give 6.25 and the final 250 give 7.8, shown as 7.
    EXPECT_TRUE(HasLine(status, "Tape at Block Nr. 100 -> 3 MB"));
    EXPECT_TRUE(HasLine(status, "Tape at Block Nr. 200 -> 6 MB"));
    EXPECT_EQ(status.back(), "Tape at Block Nr. 250-> 7 MB");
    // The value stays at the last full hundred, block 200; the closing line at block 250 does not
    // raise it to 7.
    EXPECT_EQ(f.host.Value(Shown::SourceMegabytes), 6.0);
    EXPECT_EQ(f.ErrorBoxes(),
              std::vector<std::string>{"The end-of-tape marker was reached during an operation."});
    EXPECT_TRUE(f.program.state.CancelFlag);
    EXPECT_EQ(f.drive.List()[0].BlocksWritten, 250);
    EXPECT_TRUE(f.host.IsEnabled(Shown::StartBackupButton)); // the busy state is left again
}

TEST(ZeroFill, CancelStopsTheLoopAndStillEndsWithTheErrorBox) {
    TapeFixture f;
    // The hook runs while the command lets the host handle its events, which is how a cancel can
    // arrive in the middle of the loop.
    f.host.onPump = [&] {
        if (f.host.Text(Shown::StatusLine).starts_with("Tape at Block Nr. 100"))
            f.program.state.CancelFlag = true;
    };
    EXPECT_EQ(ZeroFillTape(f.program), kTapeOk);
    EXPECT_EQ(f.host.statusHistory.back(), "Tape at Block Nr. 100-> 3 MB");
    EXPECT_EQ(f.ErrorBoxes().size(), 1u);
    // The flag is noticed a little after the report, so up to two more blocks may be written.
    EXPECT_LE(f.drive.List()[0].BlocksWritten, 102);
}

} // namespace
} // namespace reelkeep
