#include "backup/disk_image_backup.h"
#include "common/errors.h"
#include "common/text_file.h"
#include "disk/disk_image.h"
#include "disk/disk_selection.h"
#include "disk_fixture.h"
#include "disk_run_fixture.h"
#include "small_disk.h"
#include "restore/disk_image_restore.h"
#include "restore/restore_run.h"
#include "restore/run_frame.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::LoopDevice;
using test::MessageSaid;
using test::Peek;
using test::Poke;
using test::RestoreOntoDisk;
using test::SameBytes;

// The disks of a test: image files as they are, or loop devices over them.
enum class DiskKind { ImageFile, LoopDevice };

class DiskImage : public ::testing::TestWithParam<DiskKind> {
  protected:
    // Adds an image as the next disk; false when no loop device could be set up.
    bool AddDisk(const std::string& image) {
        if (GetParam() == DiskKind::ImageFile) {
            disks_.push_back(image);
            return true;
        }
        loops_.push_back(std::make_unique<LoopDevice>(image));
        if (loops_.back()->path().empty()) {
            loopFailure_ = loops_.back()->failure();
            return false;
        }
        disks_.push_back(loops_.back()->path());
        return true;
    }
    // Makes the disks known as REELKEEP_DISKS.
    void UseDisks() { list_ = std::make_unique<test::DiskList>(disks_); }

    const std::string& Disk(std::size_t n) const { return disks_[n]; }
    std::string loopFailure_;

  private:
    std::vector<std::string> disks_;
    std::vector<std::unique_ptr<LoopDevice>> loops_;
    std::unique_ptr<test::DiskList> list_;
};

#define ADD_DISK_OR_SKIP(image)                                                                    \
    if (!AddDisk(image)) GTEST_SKIP() << "no loop device: " << loopFailure_

// The records of the set from its first data block: headers only, and whether the read
// ended at the end marker rather than at an error.
struct ImageRecords {
    std::vector<TFileHeader> headers;
    bool endedAtMarker = false;
};

ImageRecords ReadImageRecords(BackupFixture& f) {
    ImageRecords records;
    f.program.state.CancelFlag = false;
    f.drive.Load("tape1");
    ReadDriveParameters(f.program);
    LoadTapeDescription(f.program);
    const std::size_t errorsBefore = f.ErrorBoxes().size();
    TapeHandle handle = BeginReadFromStart(f.stream);
    for (;;) {
        FileRecordInfo info;
        if (ReadFileRecord(f.program, handle, true, false, &info).empty()) break;
        records.headers.push_back(info.header);
    }
    CloseTape(f.program.clock, handle, 1);
    records.endedAtMarker = f.ErrorBoxes().size() == errorsBefore;
    return records;
}

// Backs disk 0 up through the backup run.
bool BackUpDisk(BackupFixture& f, bool softcompression) {
    f.program.job.IncludeList = {"harddisk 0"};
    f.program.job.Softcompression = softcompression;
    return static_cast<bool>(StartBackupRun(f.program));
}

TEST_P(DiskImage, APartitionedDiskGoesToTapeInPackedChunksAndComesBackWhole) {
    BackupFixture f(8000);
    const std::string source = f.dir / "source.img";
    const std::string target = f.dir / "target.img";
    ASSERT_EQ(test::PartitionedDisk::Build(f.dir, source), "");
    test::MakeImage(target, test::PartitionedDisk::kSectors);
    ADD_DISK_OR_SKIP(source);
    ADD_DISK_OR_SKIP(target);
    UseDisks();

    // The dialog's view: used entries only, the empty entry 2 left out, serials of the boot
    // sectors.
    const DiskView view = ReadDiskView(0);
    ASSERT_TRUE(view.Geometry) << view.Error;
    EXPECT_EQ(view.Geometry->Cylinders, 62);
    ASSERT_EQ(view.Rows.size(), 3u);
    EXPECT_EQ(view.Rows[0].Number, 1);
    EXPECT_EQ(view.Rows[1].Number, 3);
    EXPECT_EQ(view.Rows[2].Number, 4);
    EXPECT_EQ(view.Rows[0].Serial, "1234ABCD");
    EXPECT_EQ(view.Rows[1].Serial, "0BADCAFE");
    EXPECT_EQ(view.Rows[2].Serial, "12345678");
    EXPECT_EQ(view.Rows[1].Entry.SecOfs, test::PartitionedDisk::kFat16Start);
    EXPECT_EQ(view.Rows[2].Entry.PartType, 7);

    ASSERT_TRUE(BackUpDisk(f, true)) << ::testing::PrintToString(f.host.MessageTexts());
    const TTapeDescription description(f.program.state.TapeDescription);
    EXPECT_EQ(description.DescriptionText(), "Disk");
    EXPECT_EQ(SectorCountOf(description.DiskGeometry()), test::PartitionedDisk::kSectors);
    const ImageRecords records = ReadImageRecords(f);
    EXPECT_TRUE(records.endedAtMarker);
    ASSERT_EQ(records.headers.size(), 10u); // 9 x 102,400 sectors and one of 78,400
    for (const auto& header : records.headers) {
        EXPECT_EQ(header.Name, f.program.state.ProgramDir + "diskdata.dat");
        EXPECT_TRUE(header.Packed);
    }
    EXPECT_FALSE(FileExists(f.program.state.ProgramDir + "diskdata.dat"));

    const RestoreOutcome outcome = RestoreOntoDisk(f, 1);
    EXPECT_FALSE(outcome.incomplete) << ::testing::PrintToString(f.host.MessageTexts());
    // The question names the device, asked with No as the default.
    const std::string question =
        "Attention : Do you will lost all old Datas on " + Disk(1) + " (Harddisk 1, 512.0 MB";
    const auto& shown = f.host.Messages();
    const auto asked = std::find_if(shown.begin(), shown.end(),
                                    [&](const auto& m) { return m.text.starts_with(question); });
    ASSERT_NE(asked, shown.end()) << ::testing::PrintToString(f.host.MessageTexts());
    EXPECT_EQ(asked->buttons, Buttons::YesNoDefaultNo);
    // Every sector, the last partial cylinder included.
    EXPECT_TRUE(SameBytes(source, target, test::PartitionedDisk::kSectors * 512));
    EXPECT_FALSE(FileExists(f.program.state.WorkDir + "diskdata.dat"));
}

TEST_P(DiskImage, WholeChunksAndTargetsLargerOrSmallerThanTheImage) {
    BackupFixture f(8000);
    constexpr std::uint64_t kSectors = 204'800; // exactly two chunks
    const std::string source = f.dir / "source.img";
    const std::string larger = f.dir / "larger.img";
    const std::string smaller = f.dir / "smaller.img";
    test::MakeImage(source, kSectors);
    for (const std::uint64_t sector :
         {std::uint64_t{0}, std::uint64_t{102399}, std::uint64_t{102400}, kSectors - 1})
        Poke(source, sector * 512, "sector " + std::to_string(sector));
    test::MakeImage(larger, kSectors + 1000);
    Poke(larger, 0, "old data at the start");
    const std::string behind = "data behind the image stays";
    Poke(larger, kSectors * 512, behind);
    test::MakeImage(smaller, kSectors - 1);
    Poke(smaller, 0, "the smaller disk keeps this");
    ADD_DISK_OR_SKIP(source);
    ADD_DISK_OR_SKIP(larger);
    ADD_DISK_OR_SKIP(smaller);
    UseDisks();

    ASSERT_TRUE(BackUpDisk(f, false));
    const ImageRecords records = ReadImageRecords(f);
    ASSERT_EQ(records.headers.size(), 2u);
    for (const auto& header : records.headers)
        EXPECT_EQ(header.DataSize, 52'428'800u);

    EXPECT_FALSE(RestoreOntoDisk(f, 1).incomplete);
    EXPECT_TRUE(SameBytes(source, larger, kSectors * 512));
    EXPECT_EQ(Peek(larger, kSectors * 512, behind.size()), behind);

    EXPECT_TRUE(RestoreOntoDisk(f, 2).incomplete);
    EXPECT_TRUE(MessageSaid(f, "The selected Harddisk is to small to restore !"));
    EXPECT_EQ(Peek(smaller, 0, 27), "the smaller disk keeps this");
}

// A plain chunk streamed from the disk is checked by the next chunk's header, the last one
// by its own: either one damaged is named, written all the same, and the restore is not done.
TEST(DiskImageTape, AChunkDamagedOnTapeIsNamedAndTheRestoreIsNotDone) {
    constexpr std::uint64_t kSectors = 204'800; // two chunks
    struct Case {
        int chunk;
        std::string sectors;
    };
    for (const Case& c : {Case{1, "0 to 102399"}, Case{2, "102400 to 204799"}}) {
        SCOPED_TRACE("chunk " + std::to_string(c.chunk));
        BackupFixture f(8000);
        const std::string source = f.dir / "source.img";
        const std::string target = f.dir / "target.img";
        test::MakeImage(source, kSectors);
        Poke(source, 50000 * 512, "in the first chunk");
        Poke(source, 150000 * 512, "in the second chunk");
        test::MakeImage(target, kSectors);
        test::DiskList disks({source, target});
        ASSERT_TRUE(BackUpDisk(f, false));
        // A byte of the chunk's data: the second record starts behind the first one's.
        const std::int64_t record = 32768 + (c.chunk - 1) * (296 + 52'428'800);
        {
            std::fstream image(f.drive.ImagePath("tape1"),
                               std::ios::in | std::ios::out | std::ios::binary);
            image.seekp(record + 296 + 1000);
            image.put('\x5A');
        }
        EXPECT_TRUE(RestoreOntoDisk(f, 1).incomplete);
        EXPECT_TRUE(f.ProtocolHasLine("Damaged on tape: " + (f.dir / "diskdata.dat") + " (chunk " +
                                      std::to_string(c.chunk) + ", sectors " + c.sectors +
                                      " of the image)"))
            << ::testing::PrintToString(f.Protocol());
        EXPECT_EQ(f.ProtocolCount("Damaged on tape: "), 1);
        // The undamaged chunk and the rest of the damaged one are on the disk.
        EXPECT_EQ(Peek(target, 50000 * 512, 18), "in the first chunk");
        EXPECT_EQ(Peek(target, 150000 * 512, 19), "in the second chunk");
        const std::string good = std::to_string(c.chunk == 1 ? 102'400 * 512 : 0);
        EXPECT_TRUE(
            test::Shell("cmp -i " + good + " -n 52428800 '" + source + "' '" + target + "'"));
    }
}

TEST_P(DiskImage, ACancelledBackupLeavesAnImageTheRestoreReportsIncomplete) {
    BackupFixture f(8000);
    constexpr std::uint64_t kSectors = 4 * 102'400 + 1; // five chunks
    const std::string source = f.dir / "source.img";
    const std::string target = f.dir / "target.img";
    test::MakeImage(source, kSectors);
    Poke(source, 3 * 102'400 * 512 - 512, "last sector of the third chunk");
    test::MakeImage(target, kSectors);
    ADD_DISK_OR_SKIP(source);
    ADD_DISK_OR_SKIP(target);
    UseDisks();

    // The cancel button, pressed while the third chunk goes to tape.
    f.host.onPump = [&] {
        if (f.program.state.FilesProcessed == 3) f.program.state.CancelFlag = true;
    };
    EXPECT_FALSE(BackUpDisk(f, true));
    f.host.onPump = nullptr;
    const ImageRecords records = ReadImageRecords(f);
    EXPECT_EQ(records.headers.size(), 3u);
    EXPECT_TRUE(records.endedAtMarker);

    EXPECT_TRUE(RestoreOntoDisk(f, 1).incomplete);
    EXPECT_TRUE(MessageSaid(f, "307200 sectors were written to harddisk 1, the image should have "
                               "409601 sectors"))
        << ::testing::PrintToString(f.host.MessageTexts());
    EXPECT_TRUE(SameBytes(source, target, 307'200 * 512));
}

// Chunks go to tape from memory, read ahead of the tape, and come back from memory; without
// read-ahead threads they go through their work file. A short last chunk and sectors at
// every chunk boundary come back byte for byte, plain and packed.
TEST(DiskImageTape, ChunksRoundTripWithAShortLastChunkPlainAndPacked) {
    constexpr std::uint64_t kSectors = 2 * 102'400 + 777;
    for (const bool packed : {false, true}) {
        for (const int workers : {-1, 0}) {
            SCOPED_TRACE(std::string(packed ? "packed" : "plain") +
                         (workers == 0 ? ", no read-ahead threads" : ""));
            BackupFixture f(8000);
            f.program.state.ReadAheadWorkers = workers;
            const std::string source = f.dir / "source.img";
            const std::string target = f.dir / "target.img";
            test::MakeImage(source, kSectors);
            std::string noise(300'000, '\0');
            for (std::size_t i = 0; i < noise.size(); ++i)
                noise[i] = static_cast<char>((i * 2654435761u) >> 13);
            for (const std::uint64_t sector :
                 {std::uint64_t{0}, std::uint64_t{102'399}, std::uint64_t{102'400},
                  std::uint64_t{204'799}, std::uint64_t{204'800}, kSectors - 1})
                Poke(source, sector * 512, "sector " + std::to_string(sector));
            Poke(source, 1000 * 512, noise);
            Poke(source, 204'900 * 512, noise);
            test::MakeImage(target, kSectors);
            Poke(target, 204'850 * 512, "old data where the short chunk goes");
            test::DiskList disks({source, target});

            ASSERT_TRUE(BackUpDisk(f, packed)) << ::testing::PrintToString(f.host.MessageTexts());
            const ImageRecords records = ReadImageRecords(f);
            EXPECT_TRUE(records.endedAtMarker);
            ASSERT_EQ(records.headers.size(), 3u);
            for (const auto& header : records.headers)
                EXPECT_EQ(header.Packed, packed);
            if (!packed) EXPECT_EQ(records.headers[2].DataSize, 777u * 512);
            EXPECT_FALSE(FileExists(f.program.state.ProgramDir + "diskdata.dat"));

            EXPECT_FALSE(RestoreOntoDisk(f, 1).incomplete)
                << ::testing::PrintToString(f.host.MessageTexts());
            EXPECT_TRUE(SameBytes(source, target, kSectors * 512));
        }
    }
}

// A disk that fails to read in its middle: the chunks before the failure are on tape, closed
// by the end marker, and the run names the error and the sectors on tape. The restore writes
// them and says the image is incomplete; a plain image's last chunk on tape, whose checksum
// the failed chunk's header would have carried, is named as not checked.
TEST(DiskImageTape, AReadErrorInTheMiddleOfTheDiskEndsTheImageThere) {
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        BackupFixture f(8000);
        constexpr std::uint64_t kSectors = 4 * 102'400; // four chunks
        const std::string source = f.dir / "source.img";
        const std::string target = f.dir / "target.img";
        test::MakeImage(source, kSectors);
        test::MakeImage(target, kSectors);
        Poke(source, 102'400 * 512, "second chunk");
        test::DiskList disks({source, target});
        // While the first chunk goes to tape the disk loses its second half: the third chunk
        // is read only once the first has gone, so it is the one that fails.
        f.host.onPump = [&] {
            if (f.program.state.FilesProcessed == 1)
                ASSERT_EQ(::truncate(source.c_str(), 2 * 102'400 * 512), 0);
        };
        EXPECT_FALSE(BackUpDisk(f, packed));
        f.host.onPump = nullptr;
        EXPECT_TRUE(f.ProtocolHasLine(source + ": " + SystemErrorText(EIO)));
        EXPECT_TRUE(MessageSaid(f, "Error: From Drive 0 could not read!"));
        EXPECT_TRUE(f.ProtocolHasLine(
            "The image of harddisk 0 on tape is incomplete: 204800 of 409600 sectors."));
        const ImageRecords records = ReadImageRecords(f);
        EXPECT_EQ(records.headers.size(), 2u);
        EXPECT_TRUE(records.endedAtMarker);

        EXPECT_TRUE(RestoreOntoDisk(f, 1).incomplete);
        EXPECT_EQ(Peek(target, 102'400 * 512, 12), "second chunk");
        EXPECT_EQ(f.ProtocolHasLine("Not checked: " + (f.dir / "diskdata.dat") +
                                    " (chunk 2, sectors 102400 to 204799 of the image: no "
                                    "checksum of it follows)"),
                  !packed)
            << ::testing::PrintToString(f.Protocol());
        EXPECT_EQ(f.ProtocolCount("Damaged on tape: "), 0);
    }
}

// A disk image's first tape is judged as a file set's: a tape holding another set is kept on
// No and overwritten, and named, only on Yes.
TEST(DiskImageTape, ATapeWithAnotherSetIsOverwrittenOnlyAfterAYes) {
    for (const Answer answer : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(answer == Answer::Yes ? "yes" : "no");
        BackupFixture f(8000);
        f.Put("old.txt", "a file of the older set");
        f.program.job.IncludeList = {f.src};
        ASSERT_TRUE(StartBackupRun(f.program));
        const std::string source = f.dir / "source.img";
        test::MakeImage(source, 2048);
        test::DiskList disks({source});
        f.drive.Load("tape1");
        f.program.tape.Unattended = false; // an operator answers
        f.host.onMessage = [answer](const test::ShownMessage& box) -> std::optional<Answer> {
            if (box.buttons == Buttons::YesNoDefaultNo) return answer;
            return std::nullopt;
        };
        const bool done = BackUpDisk(f, false);
        f.host.onMessage = nullptr;
        EXPECT_TRUE(MessageSaid(f, "The inserted tape holds tape 1 of the tape set \"Tape\""))
            << ::testing::PrintToString(f.host.MessageTexts());
        EXPECT_EQ(done, answer == Answer::Yes);
        EXPECT_EQ(f.ProtocolCount("Overwritten: tape 1 of the tape set \"Tape\""),
                  answer == Answer::Yes ? 1 : 0);
        f.drive.Load("tape1");
        ReadDriveParameters(f.program);
        EXPECT_EQ(ReadTapeDescription(f.program).DescriptionText(),
                  answer == Answer::Yes ? kDiskTapeLabel : std::string("Tape"));
    }
}

TEST(DiskImageTape, AnImageThatOutgrowsEveryTapeFailsTheRun) {
    BackupFixture f(40); // eight cartridges of 30 data blocks: less than the disk
    const std::string source = f.dir / "source.img";
    test::MakeImage(source, 20'000);
    Poke(source, 0, "data");
    test::DiskList disks({source});
    EXPECT_FALSE(BackUpDisk(f, false));
    EXPECT_TRUE(MessageSaid(f, "Error: From Drive 0 could not read!"))
        << ::testing::PrintToString(f.host.MessageTexts());
    EXPECT_TRUE(
        f.ProtocolHasLine("The image of harddisk 0 on tape is incomplete: 0 of 20000 sectors."));
}

// A disk that refuses a write while the image streams onto it: the restore stops with the
// disk's error and is not done.
TEST(DiskImageTape, ADiskThatRefusesAWriteFailsTheRestoreWithItsError) {
    constexpr std::uint64_t kSectors = 204'800; // two chunks
    BackupFixture f(8000);
    const std::string source = f.dir / "source.img";
    const std::string small = f.dir / "small";
    const std::string target = small + "/target.img";
    test::MakeImage(source, kSectors);
    Poke(source, 150000 * 512, "in the second chunk");
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    test::DiskList disks({source, target});
    ASSERT_TRUE(BackUpDisk(f, false));
    // The target lies on a disk of 4 MiB.
    const int status = test::RunOnSmallDisk(small, "4m", [&] {
        test::MakeImage(target, kSectors);
        if (!RestoreOntoDisk(f, 1).incomplete) return 1;
        if (!MessageSaid(f, DeviceFailure(target, ENOSPC))) return 2;
        if (f.ProtocolHasLine(std::to_string(kSectors) + " sectors written to harddisk 1."))
            return 3;
        return 0;
    });
    if (status == test::kNoSmallDisk) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(status, 0) << "1 the restore was done, 2 no error box with the disk's error, "
                            "3 said written";
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskImage,
                         ::testing::Values(DiskKind::ImageFile, DiskKind::LoopDevice),
                         [](const auto& info) {
                             return info.param == DiskKind::ImageFile ? "ImageFile" : "LoopDevice";
                         });

} // namespace
} // namespace reelkeep
