/*
 * Checks how files are laid out on tape as a stream of records and how they are read back into the
 * work directory. A record is a 296-byte header followed by the data in pieces, and records run
 * across block borders until an end marker closes the stream. The tests write through the
 * fixture's stream, drop the handle and reopen with BeginReadFromStart, after which records must
 * be read in the order written. ReadFileRecord works for the whole program with its boxes, flags
 * and work files, while RecordingRun drives the framing below it without them.
 */
#include "common/crc32c.h"
#include "common/date_time.h"
#include "common/text_file.h"
#include "packing/soft_compression.h"
#include "tape/record_work_copy.h"
#include "tape/tape_change.h"
#include "tape/tape_position.h"
#include "tape/tape_state.h"
#include "tape/tape_texts.h"
#include "tape_stream_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace reelkeep {
namespace {

using test::Pattern;
using test::ReadFile;
using test::StreamFixture;

const double kDate = 46001.5; // a local date and time at noon

// Writes one record the way the file transfer does: header, then the data in pieces.
void WriteRecord(StreamFixture& f, TapeHandle& h, const std::string& name, const std::string& data,
                 bool packed = false) {
    TFileHeader header;
    header.Name = name;
    // The size as stored on tape; for a packed record this is the size of the archive, not of the
    // original file.
    header.DataSize = static_cast<std::uint32_t>(data.size());
    header.FileDate = kDate;
    header.Packed = packed;
    test::WriteRecordBytes(f.stream, h, header, data);
}

void WriteMarker(StreamFixture& f, TapeHandle& h) {
    std::uint8_t marker[19];
    BuildEndMarker(marker, 0, 1);
    WriteBlockStream(f.stream, h, marker, 19);
    // Pushes out the block that is still partly filled; without it the marker would not reach the
    // tape.
    f.Flush(h);
}

// A set of one record "/a/big" whose data runs through blocks 1 to 4, block 3 unreadable;
// gives the stream opened for reading from the start.
TapeHandle StartReadingBigRecordWithFailedBlock(StreamFixture& f) {
    TapeHandle h = f.StartSet();
    // Header and data take 100296 bytes from block 1 on: three full blocks of 32768 and a rest in
    // block 4. The fault in block 3 therefore hits the data, after the header has been read.
    WriteRecord(f, h, "/a/big", Pattern(100000, 6));
    WriteMarker(f, h);
    // The writer lets go of the drive before the fault is set and the tape is opened again for
    // reading.
    h.reset();
    auto settings = f.drive.ReadSettings();
    settings.FailRead[3] = kTapeCrcError;
    f.drive.WriteSettings(settings);
    return BeginReadFromStart(f.stream);
}

TEST(FileHeader, FieldsAtTheirOffsets) {
    TFileHeader h;
    h.Name = "/data/a.txt";
    h.DataSize = 0x01020304;
    h.FileDate = 38412.8958333333;
    h.Packed = true;
    std::uint8_t bytes[296];
    // A filler other than zero, so the zeros expected below must have been written by Store and
    // are not leftovers.
    std::memset(bytes, 0xAA, sizeof bytes);
    h.Store(bytes);
    EXPECT_EQ(bytes[0], 11);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 1), 11), "/data/a.txt");
    for (int i = 12; i < 256; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    // Little-endian: the low byte 04 of 0x01020304 comes first and 01 last. The four zero bytes
    // behind it bring the date to offset 280, a multiple of eight.
    EXPECT_EQ(bytes[272], 4);
    EXPECT_EQ(bytes[275], 1);
    for (int i = 276; i < 280; ++i)
        EXPECT_EQ(bytes[i], 0);
    double date = 0;
    std::memcpy(&date, bytes + 280, 8);
    EXPECT_EQ(date, h.FileDate);
    EXPECT_EQ(bytes[288], 1);
    for (int i = 289; i < 296; ++i)
        EXPECT_EQ(bytes[i], 0);
    const TFileHeader back = TFileHeader::Load(bytes);
    EXPECT_EQ(back.Name, h.Name);
    EXPECT_EQ(back.DataSize, h.DataSize);
    EXPECT_TRUE(back.Packed);
    // Names are cut at 255 bytes on a character boundary.
    EXPECT_EQ(CutTapeName(std::string(254, 'a') + "\xC3\xA4").size(), 254u);
}

TEST(FileHeader, ChecksumExtensionLiesInTheReservedBytesAndGuardsTheHeader) {
    TFileHeader h;
    h.Name = "/data/a.txt";
    h.DataSize = 9;
    // The flags say which of the two checksums the header carries, so a reader can tell a missing
    // one from a value of zero.
    h.Flags = kHeaderDataCrc | kHeaderPreviousCrc;
    h.DataCrc = Crc32c(0, "123456789", 9);
    h.PreviousCrc = 0x01020304;
    std::uint8_t bytes[296];
    h.Store(bytes);
    EXPECT_EQ(h.DataCrc, 0xE3069283u); // the CRC-32C check value
    // The extension begins with a two-letter mark and the byte 1, in bytes that are zero when no
    // extension is written.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 256), 3), "RK\x01");
    EXPECT_EQ(bytes[259], kHeaderDataCrc | kHeaderPreviousCrc);
    EXPECT_EQ(LoadU32(bytes + 260), 0xE3069283u);
    EXPECT_EQ(LoadU32(bytes + 264), 0x01020304u);
    const TFileHeader back = TFileHeader::Load(bytes);
    EXPECT_EQ(back.Extension, HeaderExtension::Intact);
    EXPECT_EQ(back.Flags, h.Flags);
    EXPECT_EQ(back.DataCrc, h.DataCrc);
    EXPECT_EQ(back.PreviousCrc, h.PreviousCrc);

    // Any flipped bit anywhere in the header shows.
    for (int at : {0, 5, 257, 262, 273, 285, 288, 295}) {
        std::uint8_t damaged[296];
        std::memcpy(damaged, bytes, sizeof damaged);
        // One bit per round, in the name, the extension, the size, the date, the packed flag and
        // even the unused last byte 295, so the header checksum has to cover padding as well.
        damaged[at] ^= 0x10;
        EXPECT_NE(TFileHeader::Load(damaged).Extension, HeaderExtension::Intact) << at;
    }
    // The layout of older writers: zeros, and nothing to check.
    h.WriteExtension = false;
    h.Store(bytes);
    // The buffer still holds the extension of the first Store, so Store has to clear these bytes
    // itself. Leftovers would read as an extension instead of as Absent.
    for (int i = 256; i < 272; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(TFileHeader::Load(bytes).Extension, HeaderExtension::Absent);
}

TEST(FileHeader, PiecesFollowTheFramingRule) {
    struct Case {
        std::uint32_t size;
        std::vector<std::uint32_t> pieces;
    };
    // Data that is not empty gets size / 32768 + 1 pieces. At exactly 32768 bytes this means a
    // full piece and an empty one, so 32768 gives 2 pieces and 65537 gives 3, while size 0 has
    // none. Writer and reader must agree on this or the reader loses its place.
    for (const Case& c : std::vector<Case>{{0, {}},
                                           {1, {1}},
                                           {32767, {32767}},
                                           {32768, {32768, 0}},
                                           {65537, {32768, 32768, 1}}}) {
        std::vector<std::uint32_t> got;
        // Pieces are numbered from 1, not from 0.
        for (std::uint32_t i = 1; i <= PieceCount(c.size); ++i)
            got.push_back(PieceSize(c.size, i));
        EXPECT_EQ(got, c.pieces) << c.size;
    }
}

TEST(FileRecord, RecordsOfBoundarySizesReadBackWithTheirDates) {
    StreamFixture f;
    TapeHandle h = f.StartSet();
    // 32400 bytes first, so the next header straddles blocks 1 and 2.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/src/lead.bin", Pattern(32400, 1)},
        {"/src/empty", ""},
        {"/src/one-block", Pattern(32768, 2)},
        {"/src/sub/over", Pattern(65537, 3)},
        {"/src/xendex-lower.txt", "small"}};
    // The first record takes 296 + 32400 = 32696 bytes, which leaves 72 bytes of block 1 for the
    // next header; the other 224 come from block 2.
    for (const auto& [name, data] : files)
        WriteRecord(f, h, name, data);
    WriteMarker(f, h);
    h.reset();
    // A longer leftover work file is replaced, not partly overwritten.
    test::WriteFile(f.dir / "worker/files/one-block", Pattern(100000, 9));

    // Reset after the writing, so the sum below covers the reading alone.
    f.program.state.TapeBytes = 0;
    TapeHandle r = BeginReadFromStart(f.stream);
    for (const auto& [name, data] : files) {
        FileRecordInfo info;
        ASSERT_EQ(ReadFileRecord(f.program, r, false, false, &info), name);
        EXPECT_TRUE(info.workFileWritten);
        const std::string work = f.dir / ("worker/files/" + FilePartOfName(name));
        EXPECT_EQ(ReadFile(work), data) << name;
        struct stat st {};
        ASSERT_EQ(::stat(work.c_str(), &st), 0);
        // The header holds a local date and time, and the work file must get the same moment as
        // its modification time.
        EXPECT_EQ(st.st_mtime, UnixTimeOf(kDate)) << name;
    }
    EXPECT_EQ(ReadFileRecord(f.program, r, false, false), ""); // the end marker
    EXPECT_TRUE(f.ErrorBoxes().empty());
    std::int64_t expected = 0;
    for (const auto& [name, data] : files)
        expected += 296 + static_cast<std::int64_t>(data.size());
    // The end marker adds nothing to the count, and header bytes count even for the empty file.
    EXPECT_EQ(f.program.state.TapeBytes, expected);
}

TEST(FileRecord, OnlyTheMarkersOwnNameEndsTheStream) {
    StreamFixture f;
    TapeHandle h = f.StartSet();
    WriteRecord(f, h, "/a/first", "1");
    WriteRecord(f, h, "/a/XENDEX.txt", "2");
    WriteRecord(f, h, "/a/my XENDEX notes", "3");
    WriteMarker(f, h);
    h.reset();
    TapeHandle r = BeginReadFromStart(f.stream);
    EXPECT_EQ(ReadFileRecord(f.program, r, true, true), "/a/first");
    // With the third argument true the record's data is passed over and no work file appears, yet
    // the next call still finds the next header.
    EXPECT_FALSE(FileExists(f.dir / "worker/files/first"));
    EXPECT_EQ(ReadFileRecord(f.program, r, true, true), "/a/XENDEX.txt");
    EXPECT_EQ(ReadFileRecord(f.program, r, true, true), "/a/my XENDEX notes");
    FileRecordInfo info;
    EXPECT_EQ(ReadFileRecord(f.program, r, true, true, &info), "");
    // An empty name is also the answer to a failed read, as other tests here show; endMarker tells
    // the regular end apart.
    EXPECT_TRUE(info.endMarker);
}

TEST(FileRecord, NamesFromTapeNeverLeaveTheWorkDirectory) {
    StreamFixture f;
    TapeHandle h = f.StartSet();
    WriteRecord(f, h, "/etc/", "no file part");
    WriteRecord(f, h, "/etc/..", "evil");
    WriteRecord(f, h, "c:\\data\\win.txt", "windows");
    WriteRecord(f, h, "../../escape", "up");
    WriteMarker(f, h);
    h.reset();
    TapeHandle r = BeginReadFromStart(f.stream);
    FileRecordInfo info;
    EXPECT_EQ(ReadFileRecord(f.program, r, false, false, &info), "/etc/");
    // The name is still returned and the data is read past, so the records behind it stay
    // reachable.
    EXPECT_FALSE(info.workFileWritten);
    // ".." names no file of the work directory: the copy gets a name that says what it was.
    EXPECT_EQ(ReadFileRecord(f.program, r, false, false, &info), "/etc/..");
    EXPECT_EQ(ReadFile(f.dir / "worker/files/%2E%2E"), "evil");
    // A backslash separates directories too, so just the last part names the work file.
    EXPECT_EQ(ReadFileRecord(f.program, r, false, false, &info), "c:\\data\\win.txt");
    EXPECT_EQ(ReadFile(f.dir / "worker/files/win.txt"), "windows");
    EXPECT_EQ(ReadFileRecord(f.program, r, false, false, &info), "../../escape");
    EXPECT_EQ(ReadFile(f.dir / "worker/files/escape"), "up");
    EXPECT_FALSE(FileExists(f.dir / "escape"));
    const auto protocol = f.Protocol();
    EXPECT_NE(
        std::find(protocol.begin(), protocol.end(), "Skipped: /etc/ (no usable file name on tape)"),
        protocol.end());
}

TEST(FileRecord, EndOfDataInsideARecordIsAnErrorAndGivesNoName) {
    StreamFixture f;
    TapeHandle h = f.StartSet();
    WriteRecord(f, h, "/a/whole", Pattern(1000, 4));
    // With both headers the stream has 296 + 1000 + 296 + 200000 = 201592 bytes: six full blocks
    // and 4984 bytes that are not flushed, so the end of data comes before the end of this record.
    WriteRecord(f, h, "/a/cut", Pattern(200000, 5));
    h.reset(); // the stream stops inside the second record's data
    TapeHandle r = BeginReadFromStart(f.stream);
    EXPECT_EQ(ReadFileRecord(f.program, r, false, false), "/a/whole");
    EXPECT_EQ(ReadFileRecord(f.program, r, false, false), "");
    // The empty name alone could mean the end marker; the cancel flag and the error box mark this
    // as a failure.
    EXPECT_TRUE(f.program.state.CancelFlag);
    EXPECT_EQ(f.ErrorBoxes().size(), 1u);
}

TEST(FileRecord, ReadFaultInsideDataShowsOneBoxWithTheDrivesText) {
    StreamFixture f;
    TapeHandle r = StartReadingBigRecordWithFailedBlock(f);
    EXPECT_EQ(ReadFileRecord(f.program, r, false, false), "");
    EXPECT_TRUE(f.program.state.CancelFlag);
    // The failed read reports itself; it is not reported a second time as the end of data.
    EXPECT_EQ(f.ErrorBoxes(), std::vector<std::string>{TapeSystemText(kTapeCrcError)});
}

// A run of its own that records what the framing asks and reports.
struct RecordingRun final : TapeStream {
    // Replaces the program's own run, so the framing can be tested without message boxes, operator
    // or a change of tape.
    explicit RecordingRun(TapeState& tape) : TapeStream(tape) {}
    bool Cancelled() const override { return stopped; }
    void KeepResponsive(int) override {}
    void ReportTapeFailure(TapeCode code) override {
        failures.push_back(code);
        // Cancelled() answers true from here on, which tells the framing to give up instead of
        // reading on.
        stopped = true;
    }
    void ChangeTapeOnWrite(TapeHandle&) override { ++changes; }
    // The comma counts the call and then answers false.
    bool ChangeTapeAtEarlyWarning(TapeHandle&) override { return ++changes, false; }
    void ChangeTapeOnRead(TapeHandle&) override { ++changes; }
    int TapeNumber() const override { return 1; }
    TapeHandle OpenDrive() override { return nullptr; } // the test opens the drive itself
    void CloseDrive(TapeHandle& handle, int) override { handle.reset(); }
    bool RewindDrive() override { return false; }
    void ShowStep(const std::string&) override {}
    std::string DecodeName(const std::string& name) const override { return name; }
    void CountRecord(std::int64_t bytes) override { counted += bytes; }
    void ShowRecord(const std::string& name) override { shown.push_back(name); }

    bool stopped = false;
    int changes = 0;
    std::int64_t counted = 0;
    std::vector<TapeCode> failures;
    std::vector<std::string> shown;
};

TEST(FileRecord, FramingReportsAFailedBlockToItsRunAndShowsNothing) {
    StreamFixture f;
    TapeHandle r = StartReadingBigRecordWithFailedBlock(f);
    RecordingRun run(f.program.tape);
    TFileHeader header;
    ASSERT_EQ(ReadNextHeader(run, r, header), HeaderRead::Record);
    EXPECT_EQ(run.shown, std::vector<std::string>{"/a/big"});
    // The full record is counted as soon as its header is read, so the figure includes data that
    // the fault later keeps from arriving.
    EXPECT_EQ(run.counted, 100000 + static_cast<std::int64_t>(kFileHeaderSize));
    std::size_t taken = 0;
    EXPECT_FALSE(ReadRecordDataTo(run, r, header,
                                  [&taken](const std::uint8_t*, std::uint32_t n) { taken += n; }));
    // Ahead of the bad block lie 2 * 32768 - 296 = 65240 data bytes at most, so the receiver may
    // already have part of a file when false comes back and must not treat it as complete.
    EXPECT_LT(taken, 100000u);
    // Reported once, to the run; the program shows nothing and is not cancelled by it.
    EXPECT_EQ(run.failures, std::vector<TapeCode>{kTapeCrcError});
    // A checksum error is not taken for the end of the tape, so no other cartridge is asked for.
    EXPECT_EQ(run.changes, 0);
    EXPECT_TRUE(f.ErrorBoxes().empty());
    EXPECT_FALSE(f.program.state.CancelFlag);
}

TEST(FileRecord, PackedRecordIsUnpackedBesideTheArchive) {
    StreamFixture f;
    const std::string source = f.dir / "report.txt";
    test::WriteFile(source, std::string(50000, 'r'));
    ASSERT_TRUE(PackFile(f.program.host, f.program.state, source, 9));
    const std::string archive = ReadFile(f.program.state.ZipPath);
    // Deleted so that the archive found at the end must have been written by the read.
    std::remove(f.program.state.ZipPath.c_str());

    TapeHandle h = f.StartSet();
    // The record carries the name of the original file with the archive's bytes as data; the
    // packed flag is what makes the reader unpack them.
    WriteRecord(f, h, source, archive, true);
    WriteMarker(f, h);
    h.reset();
    TapeHandle r = BeginReadFromStart(f.stream);
    EXPECT_EQ(ReadFileRecord(f.program, r, false, true), source);
    EXPECT_EQ(ReadFile(f.dir / "worker/files/report.txt"), std::string(50000, 'r'));
    EXPECT_TRUE(FileExists(f.program.state.ZipPath));
}

TEST(FileRecord, DescriptionAsFirstRecordHeaderTap) {
    StreamFixture f;
    const double date = DateTimeFromLocal(2004, 11, 2, 20, 15, 0);
    {
        TapeHandle h = OpenTape(f.program);
        h->Rewind();
        // Starts the stream at block 0, where other tapes have their description, so the first
        // record lies in its place.
        f.program.tape.StreamPosition = {};
        WriteRecord(f, h, "c:\\reelkeep\\header.tap", "Tape\r\n" + FormatDateTime(date) + "\r\n");
        WriteRecord(f, h, "c:\\data\\a.txt", "payload");
        WriteMarker(f, h);
    }
    const TTapeDescription d = ReadTapeDescription(f.program);
    EXPECT_TRUE(f.program.tape.HeaderFileTape);
    EXPECT_EQ(d.DescriptionText(), "Tape");
    // The text file holds a text line and a date line but no tape number, so the description gets
    // 255, the number a formatted tape has.
    EXPECT_EQ(d.TapeNumber(), 255);
    EXPECT_EQ(d.SetDate(), date);
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape description loaded");
    // Looking for the description reads the record without leaving a copy in the work directory.
    EXPECT_FALSE(FileExists(f.dir / "worker/files/header.tap"));

    // Readers of such a tape start their stream in block 0.
    TapeHandle r = BeginReadFromStart(f.stream);
    EXPECT_EQ(ReadFileRecord(f.program, r, true, false), "c:\\reelkeep\\header.tap");
    EXPECT_EQ(ReadFileRecord(f.program, r, true, false), "c:\\data\\a.txt");
    EXPECT_EQ(ReadFileRecord(f.program, r, true, false), "");
}

TEST(FileRecord, HeaderTapKeepsTheFirst255CharactersOfAnOverlongTextLine) {
    StreamFixture f;
    const double date = DateTimeFromLocal(2004, 11, 2, 20, 15, 0);
    {
        TapeHandle h = OpenTape(f.program);
        h->Rewind();
        f.program.tape.StreamPosition = {};
        // 70000 characters run through two pieces of 32768 bytes and 4464 bytes into the third.
        // The date line behind them is found only if the reader follows the long line to its end
        // instead of stopping once it has 255 characters.
        WriteRecord(f, h, "c:\\reelkeep\\header.tap",
                    std::string(70000, 'T') + "\r\n" + FormatDateTime(date) + "\r\n");
        WriteMarker(f, h);
    }
    const TTapeDescription d = ReadTapeDescription(f.program);
    EXPECT_EQ(d.DescriptionText(), std::string(255, 'T'));
    EXPECT_EQ(d.SetDate(), date);
    EXPECT_TRUE(f.program.state.DescriptionValid);
}

} // namespace
} // namespace reelkeep
