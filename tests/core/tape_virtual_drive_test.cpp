/*
 * Exercises a tape drive kept in a host directory from both its sides: VirtualDrive creates,
 * loads, lists and protects cartridges and stores settings, while a handle from OpenVirtualTape
 * reads, writes and positions in blocks. The two sides meet through the directory, so the loaded
 * cartridge, the tape position or an injected fault left there is what the next opener finds.
 * Handles are closed, by a brace scope or a reset, before an image is read or its blocks are
 * counted. Tests that need a second process or a host limit hand back numbered results instead of
 * asserting on the spot.
 */
#include "tape/virtual_drive.h"

#include "small_disk.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::TempDir;

using Block = std::array<std::uint8_t, kTapeBlockSize>;

// Gives the whole block one byte value, so that comparing a block read back shows which write it
// came from.
Block Filled(std::uint8_t value) {
    Block block;
    block.fill(value);
    return block;
}

// For tests that expect the drive to open; a failure is reported with its code. Tests that expect
// a refusal, and code in a forked child, call OpenVirtualTape directly and look at the result
// themselves.
TapeHandle Open(const std::string& dir) {
    TapeCode error = 0;
    TapeHandle handle = OpenVirtualTape(dir, error);
    EXPECT_TRUE(handle) << error;
    return handle;
}

// The drive's path is built from dir, so dir must stay declared before it: members are initialised
// in order of declaration and destroyed in reverse.
struct DriveTest : ::testing::Test {
    TempDir dir;
    VirtualDrive drive{dir / "drive"};
    void SetUp() override { drive.EnsureCreated(); }
};

TEST_F(DriveTest, NewDriveHasEightBlankCartridgesWithTheFirstLoaded) {
    const auto list = drive.List();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0].Name, "tape1");
    EXPECT_TRUE(list[0].Loaded);
    EXPECT_EQ(list[7].Name, "tape8");
    for (const auto& c : list) {
        EXPECT_EQ(c.BlocksWritten, 0);
        EXPECT_EQ(c.Capacity, kDefaultCartridgeCapacity);
    }
    TapeCode error = 0;
    // Opening does not create a drive. A directory that is not there gives an empty handle and the
    // reason in error.
    EXPECT_FALSE(OpenVirtualTape(dir / "missing", error));
    EXPECT_EQ(error, kTapeFileNotFound);
}

TEST_F(DriveTest, WritingMakesTheBlockTheLastAndReadingPastItGivesEndOfData) {
    auto tape = Open(drive.Directory());
    // Blocks 0 to 4 each hold their own number. The position counts from 0 and names the next
    // block, so it is 5 afterwards.
    for (std::uint8_t i = 0; i < 5; ++i)
        ASSERT_EQ(tape->WriteBlock(Filled(i).data()), kTapeOk);
    std::int64_t position = -1;
    ASSERT_EQ(tape->GetPosition(kAbsolutePosition, position), kTapeOk);
    EXPECT_EQ(position, 5);

    // Overwriting block 2 leaves blocks 0, 1 and 2 and the tape at position 3, which is why the
    // read that follows finds no data.
    ASSERT_EQ(tape->SeekBlock(kAbsoluteBlock, 2), kTapeOk);
    ASSERT_EQ(tape->WriteBlock(Filled(0xAA).data()), kTapeOk); // blocks 3 and 4 are gone
    Block read{};
    EXPECT_EQ(tape->ReadBlock(read.data()), kTapeNoData);
    ASSERT_EQ(tape->SeekBlock(kLogicalBlock, 1), kTapeOk);
    ASSERT_EQ(tape->ReadBlock(read.data()), kTapeOk);
    EXPECT_EQ(read, Filled(1));
    ASSERT_EQ(tape->ReadBlock(read.data()), kTapeOk);
    EXPECT_EQ(read, Filled(0xAA));
    EXPECT_EQ(tape->ReadBlock(read.data()), kTapeNoData);
    // With three blocks on the tape, block 9 lies beyond the end of data and cannot be reached;
    // the end itself, position 3, can.
    EXPECT_EQ(tape->SeekBlock(kAbsoluteBlock, 9), kTapeNoData);
    ASSERT_EQ(tape->SpaceToEndOfData(), kTapeOk);
    tape->GetPosition(kLogicalPosition, position);
    EXPECT_EQ(position, 3);

    // Short erase writes the end of data where the tape stands.
    ASSERT_EQ(tape->SeekBlock(kAbsoluteBlock, 1), kTapeOk);
    ASSERT_EQ(tape->EraseShort(), kTapeOk);
    // Closed first, since the handle may still hold blocks that have not reached the image.
    tape.reset();
    // The erase at position 1 spares block 0 alone. That block was filled with 0, hence the
    // comparison with zero bytes.
    EXPECT_EQ(drive.List()[0].BlocksWritten, 1);
    // The image is the raw blocks and nothing else.
    EXPECT_EQ(test::ReadFile(drive.ImagePath("tape1")), std::string(kTapeBlockSize, '\0'));
}

// The drive writes blocks to its image in batches, but a host disk that fills up refuses the
// first block without room as the end of the medium, and every block it took is on the image.
TEST_F(DriveTest, AFullHostDiskEndsTheMediumAndKeepsEveryBlockTakenBefore) {
    const std::string small = dir / "small";
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    // The lambda returns a number for the first check that fails and 0 when all hold; the message
    // at the end of the test explains the numbers.
    const int status = test::RunOnSmallDisk(small, "1m", [&] {
        VirtualDrive onSmall(small + "/drive");
        onSmall.EnsureCreated();
        TapeCode error = 0;
        auto tape = OpenVirtualTape(onSmall.Directory(), error);
        if (!tape) return 1;
        int taken = 0;
        TapeCode code = kTapeOk;
        // Block i is filled with i + 1, so no block on the image can be mistaken for a neighbour
        // or for unwritten zeros. Only accepted blocks are counted.
        while ((code = tape->WriteBlock(Filled(static_cast<std::uint8_t>(taken + 1)).data())) ==
               kTapeOk)
            ++taken;
        tape.reset();
        if (code != kTapeEndOfMedia) return 2;
        // 1 MiB is exactly 32 blocks of 32768 bytes, and the disk cannot give all of it to the
        // image, so 32 or more would mean that blocks were accepted without room for them.
        if (taken < 8 || taken >= 32) return 3;
        const std::string image = test::ReadFile(onSmall.ImagePath("tape1"));
        // The size must match exactly: a smaller image has lost an accepted block, a larger one
        // has kept part of the refused block.
        if (image.size() != std::size_t(taken) * kTapeBlockSize) return 4;
        for (int i = 0; i < taken; ++i)
            if (image.compare(std::size_t(i) * kTapeBlockSize, kTapeBlockSize,
                              std::string(kTapeBlockSize, static_cast<char>(i + 1))) != 0)
                return 5;
        return 0;
    });
    if (status == test::kNoSmallDisk) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(status, 0) << "1 no drive, 2 no end of medium, 3 blocks taken out of range, "
                            "4 image size, 5 block contents";
}

// Blocks are written behind the run by a thread of the drive's own: a write of them that the
// host refuses after they were taken must fail a later block or the flush, never pass.
TEST_F(DriveTest, AHeldWriteTheHostRefusesFailsALaterBlockOrTheFlush) {
    // The file size limit holds for the whole process and could not be raised again without
    // privilege, so it is set in a child. The child leaves by _exit, which runs no destructors and
    // so does not take down the fixture it shares with the parent.
    pid_t child = ::fork();
    if (child == 0) {
        // The image may not grow past 1 MiB (EFBIG); the room reserved ahead is not its size.
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit equals 32 blocks. The loop below offers 96, three times as much, so the
        // refusal has to come up even though the writing lags behind the calls.
        const rlimit limit{1 << 20, 1 << 20};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
        TapeCode error = 0;
        auto tape = OpenVirtualTape(drive.Directory(), error);
        if (!tape) ::_exit(1);
        TapeCode code = kTapeOk;
        int taken = 0;
        for (; taken < 96 && code == kTapeOk; ++taken)
            code = tape->WriteBlock(Filled(static_cast<std::uint8_t>(taken + 1)).data());
        // If no WriteBlock reported the failure, the flush is the last place where it can still
        // show.
        if (code == kTapeOk) code = tape->FlushWrites();
        if (code == kTapeOk) ::_exit(2);
        // Once refused, the handle takes nothing more.
        if (tape->WriteBlock(Filled(0).data()) == kTapeOk) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1 no drive, 2 every block and the flush passed, 3 a block passed after the failure";
}

TEST_F(DriveTest, PositionAndCartridgeAreSharedWithTheNextOpenerAndOtherProcesses) {
    {
        // The handle must be closed at the end of this scope, before the fork, so that the child
        // finds position 2 in the directory and inherits no open handle.
        auto tape = Open(drive.Directory());
        tape->WriteBlock(Filled(1).data());
        tape->WriteBlock(Filled(2).data());
    }
    pid_t child = ::fork();
    if (child == 0) {
        TapeCode error = 0;
        auto tape = OpenVirtualTape(drive.Directory(), error);
        std::int64_t position = 0;
        if (!tape || tape->GetPosition(kAbsolutePosition, position) != kTapeOk || position != 2)
            ::_exit(1);
        const bool written = tape->WriteBlock(Filled(3).data()) == kTapeOk;
        // _exit would skip the handle's destructor, so the reset has to come before it.
        tape.reset(); // closing hands the position on
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Waiting for the child also orders the two openers: the parent opens again only when block 2
    // is written and position 3 is stored.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto tape = Open(drive.Directory());
    std::int64_t position = 0;
    tape->GetPosition(kAbsolutePosition, position);
    EXPECT_EQ(position, 3);
}

TEST_F(DriveTest, CapacityEmptyDriveChangeFlagAndWriteProtection) {
    drive.CreateCartridge("small", 3 * kTapeBlockSize);
    drive.Load("small");
    {
        auto tape = Open(drive.Directory());
        MediaParameters media;
        // The first query after a load reports the change instead of kTapeOk, yet still fills in
        // the media values, as the capacity check shows. The second query is back to normal.
        EXPECT_EQ(tape->GetMediaParameters(media), kTapeMediaChanged);
        EXPECT_EQ(media.Capacity, 3 * kTapeBlockSize);
        EXPECT_EQ(tape->GetMediaParameters(media), kTapeOk);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(tape->WriteBlock(Filled(1).data()), kTapeOk);
        // The cartridge holds three blocks, so the fourth write is refused and nothing remains.
        EXPECT_EQ(tape->WriteBlock(Filled(1).data()), kTapeEndOfMedia);
        EXPECT_EQ(tape->GetMediaParameters(media), kTapeOk);
        EXPECT_EQ(media.Remaining, 0);
    }
    {
        auto tape = Open(drive.Directory()); // the change was reported once
        MediaParameters media;
        EXPECT_EQ(tape->GetMediaParameters(media), kTapeOk);
    }

    drive.SetCartridgeProtected("small", true);
    {
        auto tape = Open(drive.Directory());
        MediaParameters media;
        tape->GetMediaParameters(media);
        EXPECT_TRUE(media.WriteProtected);
        EXPECT_EQ(tape->Rewind(), kTapeOk);
        // The tape stands at block 0 here. The read below still gets block 0, so the refused
        // write, erase and partitioning neither moved the tape nor changed the data.
        EXPECT_EQ(tape->WriteBlock(Filled(9).data()), kTapeWriteProtected);
        EXPECT_EQ(tape->EraseShort(), kTapeWriteProtected);
        EXPECT_EQ(tape->CreateFixedPartitions(0, 0), kTapeWriteProtected);
        Block read{};
        EXPECT_EQ(tape->ReadBlock(read.data()), kTapeOk);
        EXPECT_EQ(read, Filled(1));
    }
    // The list is sorted by name, which puts "small" ahead of "tape1" at index 0.
    EXPECT_EQ(drive.List()[0].BlocksWritten, 3);

    drive.Unload();
    // An empty drive still opens; it is the calls on the handle that report the missing medium.
    auto tape = Open(drive.Directory());
    MediaParameters media;
    Block read{};
    EXPECT_EQ(tape->GetMediaParameters(media), kTapeNoMedia);
    EXPECT_EQ(tape->ReadBlock(read.data()), kTapeNoMedia);
    EXPECT_EQ(tape->Rewind(), kTapeNoMedia);
    // Loading takes the next cartridge after the one that was in the drive.
    EXPECT_EQ(tape->Prepare(PrepareOperation::Load), kTapeOk);
    // The cartridge taken out was "small", and "tape1" follows it in name order.
    EXPECT_EQ(drive.ReadStatus().Loaded, "tape1");
}

TEST_F(DriveTest, UnloadLoadsTheNextCartridgeInNameOrderAndWrapsAround) {
    drive.Load("tape7");
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        // Each round needs a new handle, because the one that unloaded goes on seeing no medium.
        // The drive's status already names the next cartridge while that handle is open.
        auto tape = Open(drive.Directory());
        ASSERT_EQ(tape->Prepare(PrepareOperation::Unload), kTapeOk);
        MediaParameters media;
        EXPECT_EQ(tape->GetMediaParameters(media), kTapeNoMedia); // until opened again
        seen.push_back(drive.ReadStatus().Loaded);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"tape8", "tape1", "tape2"}));
    // No handle has yet been told of the last change, so it is still pending.
    EXPECT_TRUE(drive.ReadStatus().Changed);
}

TEST_F(DriveTest, InjectedFaults) {
    {
        auto tape = Open(drive.Directory());
        for (int i = 0; i < 3; ++i)
            tape->WriteBlock(Filled(1).data());
    }
    VirtualDriveSettings settings = drive.ReadSettings();
    // Faults are keyed by block number, not by call: after the rewind block 0 reads well and block
    // 1 fails, and the first write of this handle fails because it is aimed at block 3.
    settings.FailRead[1] = kTapeCrcError;
    settings.FailWrite[3] = kTapeWriteFault;
    settings.EndOfMediumAt = 5 * kTapeBlockSize;
    drive.WriteSettings(settings);
    {
        auto tape = Open(drive.Directory());
        Block read{};
        tape->Rewind();
        EXPECT_EQ(tape->ReadBlock(read.data()), kTapeOk);
        EXPECT_EQ(tape->ReadBlock(read.data()), kTapeCrcError);
        tape->SpaceToEndOfData();
        EXPECT_EQ(tape->WriteBlock(Filled(2).data()), kTapeWriteFault);
        // Block 2 has no fault set, so it can be rewritten; it becomes the last block, and the
        // tape is left at position 3 for the next opener.
        tape->SeekBlock(kAbsoluteBlock, 2);
        EXPECT_EQ(tape->WriteBlock(Filled(2).data()), kTapeOk);
        tape->SeekBlock(kAbsoluteBlock, 3);
        // Changes the local copy only. The drive learns of it from WriteSettings, after this
        // handle is closed.
        settings.FailWrite.clear();
    }
    drive.WriteSettings(settings);
    {
        auto tape = Open(drive.Directory());
        // Blocks 3 and 4 bring the tape to five blocks, the set end of the medium, so the third
        // write is refused.
        EXPECT_EQ(tape->WriteBlock(Filled(2).data()), kTapeOk);
        EXPECT_EQ(tape->WriteBlock(Filled(2).data()), kTapeOk);
        EXPECT_EQ(tape->WriteBlock(Filled(2).data()), kTapeEndOfMedia); // before the capacity
    }
    settings.NoMedium = true;
    drive.WriteSettings(settings);
    auto tape = Open(drive.Directory());
    MediaParameters media;
    EXPECT_EQ(tape->GetMediaParameters(media), kTapeNoMedia);
}

// From the early warning on a write is refused with the end of the medium once and the
// next one goes through, turn about; the drive may be set to report no capacity.
TEST_F(DriveTest, EarlyWarningRefusesEachWriteOnceAndCapacityCanBeHidden) {
    VirtualDriveSettings settings = drive.ReadSettings();
    // Counted in blocks, unlike EndOfMediumAt above, which is in bytes. Blocks 0 and 1 pass at
    // once; blocks 2 and 3 are each refused and then accepted, which gives the six results
    // expected below.
    settings.EarlyWarningAt = 2;
    settings.CapacityUnknown = true;
    drive.WriteSettings(settings);
    auto tape = Open(drive.Directory());
    const TapeCode expected[] = {kTapeOk, kTapeOk,         kTapeEndOfMedia,
                                 kTapeOk, kTapeEndOfMedia, kTapeOk};
    for (TapeCode code : expected)
        EXPECT_EQ(tape->WriteBlock(Filled(7).data()), code);
    std::int64_t position = 0;
    tape->GetPosition(kAbsolutePosition, position);
    EXPECT_EQ(position, 4); // the refused writes wrote nothing
    MediaParameters media;
    tape->GetMediaParameters(media);
    // An unknown capacity is reported as 0 together with a reason, so that it can be told from a
    // full tape.
    EXPECT_EQ(media.Capacity, 0);
    EXPECT_EQ(media.CapacityUnknownReason, "the virtual drive is set to report none");
}

// A leading dot, a slash or a space is refused, while an inner dot, a hyphen and an underscore are
// allowed. The name also picks the image file, so it must not lead to another directory.
TEST(VirtualDriveNames, OnlyPlainNamesAreCartridges) {
    for (const char* bad : {"", ".hidden", "../escape", "a/b", "a b"})
        EXPECT_FALSE(VirtualDrive::IsValidName(bad)) << bad;
    for (const char* good : {"tape1", "Set-2005_03.a"})
        EXPECT_TRUE(VirtualDrive::IsValidName(good)) << good;
}

} // namespace
} // namespace reelkeep
