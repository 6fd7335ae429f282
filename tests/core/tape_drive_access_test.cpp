/*
 * Checks the layer between the commands and the drive: error texts, values derived from drive and
 * media parameters, opening, rewinding, erasing and the guard that lets one action at a time hold
 * the drive. Failures surface in two ways, as an error box when a handle is opened and as a status
 * text or return value from rewind and erase, and the two take their wording from different
 * tables. The tape position belongs to the drive and not to the handle, so it lasts from one open
 * to the next.
 */
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_texts.h"

#include "tape/tape_state.h"
#include "tape_fixture.h"

#include <gtest/gtest.h>

namespace reelkeep {
namespace {

using test::TapeFixture;

TEST(TapeTexts, BothTablesAndTheirFallbacks) {
    struct Case {
        TapeCode code;
        const char* errorText;
        const char* resultText;
    };
    // The tables cover different codes. Without an entry TapeErrorText gives an empty text and
    // TapeResultText a line with the number: 29 and 32 are known to the first alone, 1110 and 1111
    // to the second alone, 87 to neither. Trailing and double spaces are part of the texts.
    const Case cases[] = {
        {0, "", "OK"},
        {1, "This Tape drive does not support this function", "INVALID FUNCTION"},
        {19, "Error, The write protect is set ", "The media is write protected."},
        {29, "The system cannot write to the specified device. ", "Unbekannter Fehler. 29"},
        {32, "The file is being using by another process. ", "Unbekannter Fehler. 32"},
        {87, "", "Unbekannter Fehler. 87"},
        {1104, "Error, Eof of data marker reached ",
         "The end-of-data marker was reached during an operation."},
        {1109, "Error, An attempt to unload the media failed  ",
         "An attempt to unload the tape failed."},
        {1110, "", "The tape that was in the drive has been replaced or removed."},
        {1111, "", "A reset condition was detected on the bus."},
        {1112, "There is no media in the drive ", "There is no media in the drive."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TapeErrorText(c.code), c.errorText) << c.code;
        EXPECT_EQ(TapeResultText(c.code), c.resultText) << c.code;
    }
}

TEST(DriveValues, CapacityGivesBlockLimitAndPartitionsChooseThePositionMethod) {
    TapeState tape;
    DriveParameters drive;
    MediaParameters media;
    // 1310720000 bytes / 32768 bytes per block = 40000 blocks, less 10 gives the limit of 39990.
    media.Capacity = 1310720000;
    drive.MaximumPartitionCount = 1;
    DeriveDriveValues(tape, drive, media);
    EXPECT_EQ(tape.BlockLimit, 39990);
    EXPECT_EQ(tape.BlockPositionMethod, kAbsoluteBlock);
    EXPECT_EQ(tape.PositionType, kAbsolutePosition);

    // With more than one partition the same capacity is addressed by logical instead of absolute
    // blocks.
    drive.MaximumPartitionCount = 4;
    DeriveDriveValues(tape, drive, media);
    EXPECT_EQ(tape.BlockPositionMethod, kLogicalBlock);
    EXPECT_EQ(tape.PositionType, kLogicalPosition);
}

TEST(DriveAccess, ReadDriveParametersFromTheVirtualDrive) {
    TapeFixture f;
    f.drive.CreateCartridge("dat", 1310720000);
    f.drive.Load("dat");
    ReadDriveParameters(f.program);
    EXPECT_EQ(f.program.tape.BlockLimit, 39990);
    EXPECT_EQ(f.program.tape.BlockPositionMethod, kAbsoluteBlock);
    EXPECT_TRUE(f.ErrorBoxes().empty()); // the changed cartridge opens normally
}

TEST(DriveAccess, NoDriveGivesErrorBoxesNegativeLimitAndRewindFailure) {
    TapeFixture f;
    f.program.state.TapeDevicePath = f.dir / "no-such-drive/";
    // Set to the other method beforehand, so the check below shows that a failed query still
    // resets it.
    f.program.tape.BlockPositionMethod = kLogicalBlock;
    ReadDriveParameters(f.program);
    // No capacity is known, so the limit is 0 blocks less 10.
    EXPECT_EQ(f.program.tape.BlockLimit, -10);
    EXPECT_EQ(f.program.tape.BlockPositionMethod, kAbsoluteBlock);
    // One box for the parameters, one for the block size.
    EXPECT_EQ(f.ErrorBoxes(),
              (std::vector<std::string>{"The system cannot find the file specified.",
                                        "The system cannot find the file specified."}));
    EXPECT_TRUE(f.program.state.CancelFlag);

    EXPECT_FALSE(RewindTape(f.program));
    EXPECT_EQ(f.host.Text(Shown::StatusLine), kNoTapeDriveText);
    // Erase hands its outcome back as text, where rewind answers false and writes to the status
    // line.
    EXPECT_EQ(EraseTapeDevice(f.program), kNoTapeDriveText);
}

TEST(DriveAccess, EmptyDriveFailsOpenTapeWithNoMediaText) {
    TapeFixture f;
    f.drive.Unload();
    EXPECT_FALSE(OpenTape(f.program));
    // The box uses the result table, whose text ends with a full stop; the rewind below uses the
    // error table, whose text ends with a space.
    EXPECT_EQ(f.ErrorBoxes(), std::vector<std::string>{"There is no media in the drive."});
    EXPECT_FALSE(RewindTape(f.program));
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "There is no media in the drive ");
}

TEST(DriveAccess, RewindEraseAndPositionAcrossHandles) {
    TapeFixture f;
    {
        // The braces release the drive before the erase, which opens it on its own.
        TapeHandle handle = OpenTape(f.program);
        ASSERT_TRUE(handle);
        std::uint8_t block[kTapeBlockSize] = {};
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(handle->WriteBlock(block), kTapeOk);
        EXPECT_EQ(GetTapeBlock(f.program.host, f.program.tape, handle.get()), 4);
        EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape at pos: 4");
        // The seek goes through a handle that closes right after it, and the erase still starts at
        // block 2: blocks 0 and 1 remain of the four.
        handle->SeekBlock(kAbsoluteBlock, 2);
    }
    // Erase works from where the tape stands, without rewinding first.
    EXPECT_EQ(EraseTapeDevice(f.program), "Erase Ok");
    EXPECT_EQ(f.drive.List()[0].BlocksWritten, 2);
    EXPECT_TRUE(RewindTape(f.program));
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape : At First pos");
    TapeHandle handle = OpenTape(f.program);
    EXPECT_EQ(GetTapeBlock(f.program.host, f.program.tape, handle.get()), 0);
}

TEST(DriveGuard, SecondHolderIsRefusedUntilTheFirstEnds) {
    TapeFixture f;
    int runs = 0;
    // Starts as true, so the false below must be the answer of the refused call.
    bool inner = true;
    EXPECT_TRUE(RunHoldingDrive(f.program, "Init Tape with 0", [&] {
        ++runs;
        inner = RunHoldingDrive(f.program, "Format Tape", [&] { ++runs; });
    }));
    EXPECT_FALSE(inner);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(f.host.Messages().size(), 1u);
    // The box names the action that holds the drive, not the one that was refused.
    EXPECT_EQ(f.host.Messages()[0].text, DriveBusyText("Init Tape with 0"));
    EXPECT_TRUE(f.program.state.DriveHolder.empty());
    // The exception passes through to the caller, so the guard must clear the holder on this path
    // too; otherwise later actions would be refused.
    EXPECT_THROW(RunHoldingDrive(f.program, "Tape Info", [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_TRUE(f.program.state.DriveHolder.empty()); // released on the way out
}

} // namespace
} // namespace reelkeep
