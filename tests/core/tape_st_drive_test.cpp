/*
 * Runs the device from OpenStTape against a fake system layer, so the mapping from driver results
 * to TapeCode values is checked without a tape drive. A test sets the fake's fields, opens a
 * handle on it and calls tape methods. The device turns negated errno values, byte counts and
 * status bits from the fake into the codes compared here. The handle keeps calling the fake until
 * it is destroyed, so the fake is declared first and outlives it. A last test checks the settling
 * wait on a test clock.
 */
#include "scripted_host.h"
#include "tape/drive_access.h"
#include "tape/st_tape_device.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace reelkeep {
namespace {

// Answers the st calls from its fields and records the operations asked for.
class FakeSt : public StSystem {
  public:
    // Zero or more stands for a descriptor, a negative value for a negated errno; the read-only
    // result is separate so that one mode can fail while the other succeeds.
    int openResult = 3;
    int readOnlyOpenResult = 3;
    std::vector<int> openFlags;
    int opResult = 0;
    std::vector<std::pair<short, int>> ops;
    // The GMT macros mask their argument, so passing all ones yields just the bit itself.
    long gstat = GMT_ONLINE(~0L);
    long dsreg = static_cast<long>(32768) << MT_ST_BLKSIZE_SHIFT;
    // Shared by Read and Write: a byte count, by default one whole block, or a negated errno.
    ssize_t ioResult = 32768;
    int writes = 0;
    bool closed = false;

    int Open(const char*, int flags) override {
        openFlags.push_back(flags);
        // O_ACCMODE strips flags such as O_NONBLOCK before the access mode is compared.
        return (flags & O_ACCMODE) == O_RDONLY ? readOnlyOpenResult : openResult;
    }
    void Close(int) override { closed = true; }
    int Operation(int, short op, int count) override {
        // Recorded before the result is returned, so failing operations are listed too.
        ops.emplace_back(op, count);
        return opResult;
    }
    int Status(int, mtget& status) override {
        status = mtget{};
        status.mt_gstat = gstat;
        status.mt_dsreg = dsreg;
        return 0;
    }
    int Position(int, mtpos& position) override {
        position.mt_blkno = 4711;
        return 0;
    }
    // The buffer stays untouched, so tests can judge reads by their code only.
    ssize_t Read(int, void*, size_t) override { return ioResult; }
    ssize_t Write(int, const void*, size_t) override {
        ++writes;
        return ioResult;
    }
};

TapeHandle Open(FakeSt& st) {
    TapeCode error = 0;
    TapeHandle handle = OpenStTape("/dev/nst0", error, st);
    EXPECT_TRUE(handle) << error;
    return handle;
}

TEST(StDrive, OpenFailuresMapToTheirCodes) {
    const std::pair<int, TapeCode> cases[] = {
        {ENOENT, kTapeFileNotFound}, {EBUSY, kTapeSharingViolation}, {ENXIO, kTapeBadUnit},
        {ENOMEDIUM, kTapeNoMedia},   {EIO, kTapeCrcError},
    };
    for (auto [error, code] : cases) {
        FakeSt st;
        // The read-only result stays at 3, so a retry in that mode would succeed; the expected
        // failure shows that these errors end the open.
        st.openResult = -error;
        TapeCode got = 0;
        EXPECT_FALSE(OpenStTape("/dev/nst0", got, st));
        EXPECT_EQ(got, code) << error;
    }
    FakeSt st;
    Open(st);
    ASSERT_EQ(st.openFlags.size(), 1u);
    EXPECT_EQ(st.openFlags[0], O_RDWR | O_NONBLOCK);
}

TEST(StDrive, WriteProtectedTapeOpensForReadingAndRefusesWrites) {
    FakeSt st;
    // Only the read-write open fails; the read-only one still returns 3, which gives a usable
    // handle.
    st.openResult = -EROFS;
    auto tape = Open(st);
    std::uint8_t block[kTapeBlockSize] = {};
    EXPECT_EQ(tape->WriteBlock(block), kTapeWriteProtected);
    // The refusal comes from the device itself, before any write reaches the driver.
    EXPECT_EQ(st.writes, 0);
    MediaParameters media;
    EXPECT_EQ(tape->GetMediaParameters(media), kTapeOk);
    EXPECT_TRUE(media.WriteProtected);
    EXPECT_EQ(tape->ReadBlock(block), kTapeOk);
    tape.reset();
    EXPECT_TRUE(st.closed);
}

TEST(StDrive, ReadAndWriteResultsWithDriveStatus) {
    struct Case {
        ssize_t io;
        long gstat;
        bool writing;
        TapeCode expected;
    };
    // The errno alone does not decide the code. For example, -EIO gives a CRC error when reading
    // and a write fault when writing, but no media, end of media or write protected once the
    // matching status bit is set. A short count also depends on direction: 1024 bytes read is a
    // wrong block length, 100 bytes written is end of media.
    const Case cases[] = {
        {32768, GMT_ONLINE(~0L), false, kTapeOk},
        {0, GMT_ONLINE(~0L) | GMT_EOD(~0L), false, kTapeNoData},
        {0, GMT_ONLINE(~0L) | GMT_EOF(~0L), false, kTapeFilemark},
        {1024, GMT_ONLINE(~0L), false, kTapeInvalidBlockLength},
        {-EIO, GMT_ONLINE(~0L), false, kTapeCrcError},
        {-EIO, GMT_DR_OPEN(~0L), false, kTapeNoMedia},
        {-ENOMEDIUM, 0, false, kTapeNoMedia},
        {32768, GMT_ONLINE(~0L), true, kTapeOk},
        {-ENOSPC, GMT_ONLINE(~0L), true, kTapeEndOfMedia},
        {-EIO, GMT_ONLINE(~0L) | GMT_EOT(~0L), true, kTapeEndOfMedia},
        {-EIO, GMT_ONLINE(~0L) | GMT_WR_PROT(~0L), true, kTapeWriteProtected},
        {-EACCES, GMT_ONLINE(~0L), true, kTapeWriteProtected},
        {-EIO, GMT_ONLINE(~0L), true, kTapeWriteFault},
        {100, GMT_ONLINE(~0L), true, kTapeEndOfMedia},
    };
    for (const auto& c : cases) {
        FakeSt st;
        st.ioResult = c.io;
        st.gstat = c.gstat;
        auto tape = Open(st);
        std::uint8_t block[kTapeBlockSize] = {};
        const TapeCode got = c.writing ? tape->WriteBlock(block) : tape->ReadBlock(block);
        EXPECT_EQ(got, c.expected) << "io " << c.io << " writing " << c.writing;
    }
}

TEST(StDrive, CommandsIssueTheirOperations) {
    FakeSt st;
    auto tape = Open(st);
    EXPECT_EQ(tape->SetMediaBlockSize(kTapeBlockSize), kTapeOk);
    EXPECT_EQ(tape->Rewind(), kTapeOk);
    EXPECT_EQ(tape->SeekBlock(kAbsoluteBlock, 12), kTapeOk);
    EXPECT_EQ(tape->SpaceToEndOfData(), kTapeOk);
    EXPECT_EQ(tape->Prepare(PrepareOperation::Load), kTapeOk);
    EXPECT_EQ(tape->Prepare(PrepareOperation::Tension), kTapeOk);
    EXPECT_EQ(tape->Prepare(PrepareOperation::Unload), kTapeOk);
    EXPECT_EQ(tape->EraseShort(), kTapeOk);
    EXPECT_EQ(tape->CreateFixedPartitions(0, 0), kTapeOk);
    // The whole list is compared in order, so it also shows that opening the device issues no
    // operation of its own. For MTERASE a count of 0 asks for the short erase.
    const std::vector<std::pair<short, int>> expected = {
        {MTSETBLK, 32768}, {MTREW, 1},  {MTSEEK, 12}, {MTEOM, 1},    {MTLOAD, 1},
        {MTRETEN, 1},      {MTOFFL, 1}, {MTERASE, 0}, {MTMKPART, 0},
    };
    EXPECT_EQ(st.ops, expected);
    std::int64_t block = 0;
    EXPECT_EQ(tape->GetPosition(kLogicalPosition, block), kTapeOk);
    EXPECT_EQ(block, 4711);
    DriveParameters drive;
    EXPECT_EQ(tape->GetDriveParameters(drive), kTapeOk);
    EXPECT_EQ(drive.DefaultBlockSize, 32768u);

    // Failures of the operations.
    st.opResult = -EIO;
    // The same -EIO is reported as no media while the door bit is set, and as the command's own
    // failure once the drive is online.
    st.gstat = GMT_DR_OPEN(~0L);
    EXPECT_EQ(tape->Rewind(), kTapeNoMedia);
    st.gstat = GMT_ONLINE(~0L);
    EXPECT_EQ(tape->Prepare(PrepareOperation::Unload), kTapeUnloadFailed);
    st.opResult = -ENOTTY;
    EXPECT_EQ(tape->CreateFixedPartitions(0, 0), kTapePartitionFailure);
    EXPECT_EQ(tape->SeekBlock(kAbsoluteBlock, -1), kTapeInvalidFunction);
    MediaParameters media;
    // Status itself still succeeds here, so the code comes from the door bit and not from a failed
    // call.
    st.gstat = GMT_DR_OPEN(~0L);
    EXPECT_EQ(tape->GetMediaParameters(media), kTapeNoMedia);
}

} // namespace
} // namespace reelkeep

namespace reelkeep {
namespace {

TEST(StDrive, OnlyADriveWithMechanicsIsGivenTimeToSettle) {
    test::TestClock clock;
    test::ScriptedHost host;
    Program program(host, clock);
    FakeSt st;
    TapeHandle st0 = Open(st);
    SettleDrive(program.clock, st0.get(), 100);
    EXPECT_EQ(clock.sleptMs, 100);
    // A null handle must add no wait, so the clock stays at the 100 ms slept for the st drive.
    SettleDrive(program.clock, nullptr, 100);
    EXPECT_EQ(clock.sleptMs, 100);
}

} // namespace
} // namespace reelkeep
