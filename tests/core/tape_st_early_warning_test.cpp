#include "tape/st_tape_device.h"
#include "tape/tape_capacity_page.h"
#include "tape/tape_change.h"
#include "tape/tape_info.h"
#include "tape/tape_texts.h"
#include "tape_stream_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace reelkeep {
namespace {

using test::Pattern;

// An autoloader of in-memory cartridges behind the st system calls. From block earlyWarning
// on, writes are refused with ENOSPC and let through in turn, as the st driver does at the
// early warning; from physicalEnd on every write is refused. Unloading loads the next
// cartridge.
class LoaderSt : public StSystem {
  public:
    std::vector<std::vector<std::string>> cartridges = std::vector<std::vector<std::string>>(3);
    std::size_t loaded = 0;
    std::int64_t position = 0;
    std::int64_t earlyWarning = 0;
    std::int64_t physicalEnd = 1 << 20;
    int refusals = 0;
    // The drive's answer to LOG SENSE: the page, or a negative errno.
    int logSenseResult = -EACCES;
    std::vector<std::uint8_t> page;

    std::vector<std::string>& Tape() { return cartridges[loaded]; }

    int Open(const char*, int) override { return 3; }
    void Close(int) override {}
    int Operation(int, short op, int count) override {
        endOfData_ = false;
        switch (op) {
        case MTREW:
            position = 0;
            break;
        case MTSEEK:
            if (count > static_cast<int>(Tape().size())) return -EIO;
            position = count;
            break;
        case MTEOM:
            position = static_cast<std::int64_t>(Tape().size());
            break;
        case MTOFFL:
            loaded = (loaded + 1) % cartridges.size();
            position = 0;
            refusedLast_ = false;
            break;
        default:
            break;
        }
        return 0;
    }
    int Status(int, mtget& status) override {
        status = mtget{};
        status.mt_gstat = GMT_ONLINE(~0L) | (endOfData_ ? GMT_EOD(~0L) : 0);
        status.mt_dsreg = static_cast<long>(kTapeBlockSize) << MT_ST_BLKSIZE_SHIFT;
        return 0;
    }
    int Position(int, mtpos& p) override {
        p.mt_blkno = static_cast<decltype(p.mt_blkno)>(position);
        return 0;
    }
    ssize_t Read(int, void* data, size_t size) override {
        if (position >= static_cast<std::int64_t>(Tape().size())) {
            endOfData_ = true;
            return 0;
        }
        std::memcpy(data, Tape()[position++].data(), size);
        return static_cast<ssize_t>(size);
    }
    ssize_t Write(int, const void* data, size_t size) override {
        if (position >= physicalEnd) return -ENOSPC;
        if (earlyWarning > 0 && position >= earlyWarning) {
            refusedLast_ = !refusedLast_;
            if (refusedLast_) {
                ++refusals;
                return -ENOSPC;
            }
        }
        Tape().resize(position);
        Tape().emplace_back(static_cast<const char*>(data), size);
        ++position;
        return static_cast<ssize_t>(size);
    }
    int LogSense(int, std::uint8_t pageCode, std::uint8_t* data, size_t size,
                 std::string& node) override {
        node = "/dev/sg3";
        if (pageCode != kTapeCapacityPage) return -EIO;
        if (logSenseResult < 0) return logSenseResult;
        const std::size_t n = std::min(size, page.size());
        std::memcpy(data, page.data(), n);
        return static_cast<int>(n);
    }

  private:
    bool endOfData_ = false;
    bool refusedLast_ = false;
};

// The program's drive is an st device whose system calls LoaderSt answers.
struct StLoaderFixture : test::StreamFixture {
    LoaderSt st;
    StLoaderFixture() {
        program.state.TapeDevicePath = "/dev/null"; // a character device: the st drive
        program.tape.DriveSystem = &st;
        ReadDriveParameters(program);
    }
    std::string Block(std::size_t cartridge, std::size_t block) {
        return st.cartridges.at(cartridge).at(block);
    }
    std::size_t TapeNumberIn(std::size_t cartridge) {
        TTapeDescription::Bytes bytes;
        std::memcpy(bytes.data(), Block(cartridge, 0).data(), bytes.size());
        return TTapeDescription(bytes).TapeNumber();
    }
    std::size_t Count(const std::string& text) {
        const auto texts = host.MessageTexts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
};

std::string TapeFullMarker() {
    std::uint8_t marker[kTapeFullMarkerSize];
    BuildEndMarker(marker, 0, 0);
    return std::string(reinterpret_cast<const char*>(marker), sizeof marker);
}

// A capacity page with 12000 MiB maximum and 11000 MiB remaining in the main partition.
std::vector<std::uint8_t> CapacityPage() {
    return {0x31, 0x00, 0x00, 0x10, 0x00, 0x01, 0x40, 0x04, 0x00, 0x00,
            0x2A, 0xF8, 0x00, 0x03, 0x40, 0x04, 0x00, 0x00, 0x2E, 0xE0};
}

TEST(StDriveCapacity, BlockLimitFromTheDrivesCapacityPageWithAReserve) {
    StLoaderFixture f;
    f.st.logSenseResult = 0;
    f.st.page = CapacityPage();
    ReadDriveParameters(f.program);
    const std::int64_t capacity = std::int64_t{12000} * 1048576;
    EXPECT_EQ(f.program.tape.BlockLimit, (capacity - capacity / 50) / kTapeBlockSize - 10);

    const TapeInfoValues info = RefreshTapeInfo(f.program);
    const TapeInfoRows rows = TapeParameterRows(info.media);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>("Capacity", "12582912000")));
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>("Remaining", "11534336000")));
    EXPECT_EQ(CapacityNote(info.media), "");
    EXPECT_TRUE(f.ErrorBoxes().empty());
}

TEST(StDriveCapacity, WithoutTheCapacityTapeInfoAndProtocolSayWhyOnce) {
    const struct {
        int result;
        std::vector<std::uint8_t> page;
        const char* reason;
    } cases[] = {
        {-EACCES, {}, "/dev/sg3 may not be opened: Permission denied"},
        {-ENODEV, {}, "the drive has no SCSI generic node (sg module)"},
        {-EIO, {}, "the drive refused the capacity query"},
        {0, {0x00, 0x00, 0x00, 0x01, 0x00}, "the drive does not report the tape capacity page"},
        {0, {0x31, 0x00}, "the drive's answer to the capacity query is too short"},
    };
    for (const auto& c : cases) {
        StLoaderFixture f;
        f.st.logSenseResult = c.result;
        f.st.page = c.page;
        ReadDriveParameters(f.program);
        ReadDriveParameters(f.program); // as at a tape change
        EXPECT_EQ(f.program.tape.BlockLimit, -10) << c.reason;
        const std::string note = "The drive reports no tape capacity (" + std::string(c.reason) +
                                 "); tapes are changed at the drive's early warning.";
        const auto protocol = f.Protocol();
        EXPECT_EQ(std::count(protocol.begin(), protocol.end(), note), 1) << c.reason;
        const MediaParameters media = RefreshTapeInfo(f.program).media;
        EXPECT_EQ(CapacityNote(media), note);
        const TapeInfoRows rows = TapeParameterRows(media);
        EXPECT_EQ(rows[0].second, "unknown");
        EXPECT_EQ(rows[1].second, "unknown");
    }
}

// Early warning at block 5 of every tape and no capacity known: each tape takes data blocks
// 1 to 4 and the tape-full block in the grace after the refused write of block 5; the refused
// block is the first data block of the next tape. A run the operator cancelled still writes
// the rest of its file, so its tape changes the same way.
TEST(StDriveEarlyWarning, WriterChangesTapeThereAndTheReaderFollows) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "running");
        StLoaderFixture f;
        f.st.earlyWarning = 5;
        ASSERT_EQ(f.program.tape.BlockLimit, -10);
        TapeHandle h = f.StartSet();
        f.program.state.CancelFlag = cancelled;
        const std::string data = Pattern(9 * 32768 + 300, 21);
        f.Write(h, data);
        f.Flush(h);
        h.reset();
        f.program.state.CancelFlag = false;

        EXPECT_TRUE(f.ErrorBoxes().empty());
        EXPECT_EQ(f.st.refusals, 2);
        // The loader puts the next cartridge in at each unload: nobody is asked for it.
        EXPECT_EQ(f.Count("Tape full! Please insert Tape 2 and press then ok!"), 0u);
        EXPECT_EQ(f.Count("Tape full! Please insert Tape 3 and press then ok!"), 0u);
        const auto protocol = f.Protocol();
        EXPECT_EQ(std::count(protocol.begin(), protocol.end(),
                             "Autoloader: the drive holds the next cartridge (blank); it is taken "
                             "to be written"),
                  2);
        for (std::size_t tape : {0u, 1u}) {
            ASSERT_EQ(f.st.cartridges[tape].size(), 6u);
            EXPECT_EQ(f.TapeNumberIn(tape), tape + 1);
            EXPECT_EQ(f.Block(tape, 5).substr(0, kTapeFullMarkerSize), TapeFullMarker());
        }
        EXPECT_EQ(f.Block(0, 4), data.substr(3 * 32768, 32768));
        EXPECT_EQ(f.Block(1, 1), data.substr(4 * 32768, 32768)); // the refused block
        EXPECT_EQ(f.Block(2, 1), data.substr(8 * 32768, 32768));
        EXPECT_EQ(f.Block(2, 2).substr(0, 300), data.substr(9 * 32768));

        f.st.loaded = 0;
        f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();
        TapeHandle r = BeginReadFromStart(f.stream);
        ASSERT_TRUE(r);
        std::string back(data.size(), '\0');
        for (std::size_t at = 0; at < data.size(); at += 5000) {
            const auto n =
                static_cast<std::uint32_t>(std::min<std::size_t>(5000, data.size() - at));
            ASSERT_TRUE(
                ReadBlockStream(f.stream, r, reinterpret_cast<std::uint8_t*>(&back[at]), n));
        }
        EXPECT_EQ(back, data);
        EXPECT_EQ(f.Count("Tape at end! Please insert Tape 2 and press then ok!"), 1u);
        EXPECT_EQ(f.Count("Tape at end! Please insert Tape 3 and press then ok!"), 1u);
        EXPECT_TRUE(f.ErrorBoxes().empty());
    }
}

// No room for the tape-full block (the physical end right behind the warning), or a warning
// at the first data block: the run fails with the end of the medium and asks for no tape.
TEST(StDriveEarlyWarning, NoRoomForTheTapeFullBlockFailsTheRun) {
    const struct { std::int64_t earlyWarning, physicalEnd; } cases[] = {{5, 5}, {1, 1 << 20}};
    for (const auto& c : cases) {
        StLoaderFixture f;
        f.st.earlyWarning = c.earlyWarning;
        f.st.physicalEnd = c.physicalEnd;
        TapeHandle h = f.StartSet();
        f.Write(h, Pattern(9 * 32768, 22));
        EXPECT_TRUE(f.program.state.CancelFlag) << c.earlyWarning;
        EXPECT_EQ(f.ErrorBoxes(), std::vector<std::string>{TapeSystemText(kTapeEndOfMedia)});
        EXPECT_EQ(f.Count("Tape full! Please insert Tape 2 and press then ok!"), 0u);
        EXPECT_TRUE(f.st.cartridges[1].empty());
        if (c.physicalEnd == c.earlyWarning) {
            EXPECT_EQ(f.st.cartridges[0].size(), 5u);
        }
    }
}

} // namespace
} // namespace reelkeep
