/*
 * These tests write byte streams to emulated tape cartridges and check the resulting images, the
 * program's state and the messages shown. A test takes a handle from StartSet, writes and usually
 * flushes through the fixture, then drops the handle and examines the image or reads the data
 * back. Block 0 of an image is the tape description, and data starts at block 1. The block buffer,
 * stream position, tape description and cancel flag live in the fixture's program object, which
 * writing and reading share, so tests that go back to tape 1 of a longer set must load it and
 * reread its description first.
 */
#include "common/date_time.h"
#include "restore/end_marker.h"
#include "tape/tape_change.h"
#include "tape/tape_state.h"
#include "tape/tape_texts.h"
#include "tape_stream_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cstring>

namespace reelkeep {
namespace {

using test::Pattern;
using test::StreamFixture;

// A record need not start on a block boundary. Here 32700 + 296 = 32996 bytes, 228 more than a
// block holds, so the first 68 bytes of the header close block 1 and the other 228 open block 2.
TEST(BlockStream, HeaderAtOffset32700SplitsAcrossBlocks) {
    StreamFixture f;
    TapeHandle h = f.StartSet();
    const std::string head = Pattern(32700, 1), header = Pattern(296, 2);
    f.Write(h, head);
    EXPECT_EQ(f.program.tape.StreamPosition.FillOffset, 32700u);
    f.Write(h, header);
    EXPECT_EQ(f.program.tape.StreamPosition.FillOffset, 228u);
    EXPECT_EQ(f.program.tape.StreamPosition.BlockNumber, 2);
    f.Flush(h);
    h.reset();
    EXPECT_EQ(f.Block("tape1", 1), head + header.substr(0, 68));
    EXPECT_EQ(f.Block("tape1", 2).substr(0, 228), header.substr(68));
}

// A full buffer is a state of its own: the fill offset may equal 32768, and the block number moves
// on only with the following byte. Code that takes the offset as an index into the buffer must
// allow for this value.
TEST(BlockStream, FullBufferIsWrittenOnlyWhenTheNextByteComes) {
    StreamFixture f;
    TapeHandle h = f.StartSet();
    f.Write(h, Pattern(32768, 3));
    EXPECT_EQ(f.program.tape.StreamPosition.FillOffset, 32768u);
    EXPECT_EQ(f.program.tape.StreamPosition.BlockNumber, 1);
    // FlushWrites on the handle does not push out the stream's own buffer, so the 32768 bytes
    // written are still in memory and the image holds one block. The single byte "x" below is what
    // sends block 1 to the tape and makes the image two blocks long.
    ASSERT_EQ(h->FlushWrites(), kTapeOk);
    EXPECT_EQ(f.Image("tape1").size(), kTapeBlockSize); // only the description so far
    f.Write(h, "x");
    EXPECT_EQ(f.program.tape.StreamPosition.FillOffset, 1u);
    EXPECT_EQ(f.program.tape.StreamPosition.BlockNumber, 2);
    ASSERT_EQ(h->FlushWrites(), kTapeOk);
    EXPECT_EQ(f.Image("tape1").size(), 2 * kTapeBlockSize);
}

// The 100000 bytes take three whole blocks and 1696 bytes of a fourth. Reading in steps of 1000
// makes some reads straddle blocks, such as the one from 32000 to 33000.
TEST(BlockStream, ReaderGetsEverythingBackAndFalseAtEndOfData) {
    StreamFixture f;
    TapeHandle h = f.StartSet();
    const std::string data = Pattern(100000, 4);
    f.Write(h, data);
    f.Flush(h);
    h.reset();

    TapeHandle r = BeginReadFromStart(f.stream);
    ASSERT_TRUE(r);
    std::string back(data.size(), '\0');
    for (std::size_t at = 0; at < data.size(); at += 1000) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1000, data.size() - at));
        ASSERT_TRUE(ReadBlockStream(f.stream, r, reinterpret_cast<std::uint8_t*>(&back[at]), n));
    }
    EXPECT_EQ(back, data);
    std::uint8_t rest[32768];
    // Only 31072 bytes of the fourth block remain, so this request needs a fifth block that was
    // never written. The end of data is told by the return value alone: no error box may appear.
    EXPECT_FALSE(ReadBlockStream(f.stream, r, rest, 32768)); // past the last block written
    EXPECT_TRUE(f.ErrorBoxes().empty());
}

// A single Write call covers many blocks here, so a writer that went on after the first failure
// would show an error for each later block. The comparison with a one-element list demands exactly
// one box.
TEST(BlockStream, FailedWritesReportOnceAndCancel) {
    StreamFixture f;
    auto settings = f.drive.ReadSettings();
    // Four blocks leave room for the description and data blocks 1 to 3. The writer can't foresee
    // this end from the capacity, so it meets it as a failed write and not as a planned tape
    // change.
    settings.EndOfMediumAt = 4 * kTapeBlockSize; // shorter than its capacity says
    f.drive.WriteSettings(settings);
    TapeHandle h = f.StartSet();
    // The extra byte matters: ten blocks alone would leave the tenth waiting in the buffer, while
    // one byte more makes it due for writing too.
    f.Write(h, Pattern(10 * 32768 + 1, 12)); // one file goes on past the end of the medium
    EXPECT_TRUE(f.program.state.CancelFlag);
    EXPECT_EQ(f.ErrorBoxes(), std::vector<std::string>{TapeSystemText(kTapeEndOfMedia)});
    const auto protocol = f.Protocol();
    EXPECT_EQ(std::count(protocol.begin(), protocol.end(), std::string(89, '-')), 2);
}

// The marker is 7 + 4 + 8 = 19 bytes: a length byte of 6 with the text XENDEX, then a 32-bit and a
// 64-bit number, both with the lowest byte first. Thus 256 gives 0, 1, 0, 0 and 65536 gives 0, 0,
// 1 followed by five zeros.
TEST(BlockStream, TapeFullBlockEndMarkerLayout) {
    std::uint8_t marker[19];
    BuildEndMarker(marker, 256, 65536);
    const std::uint8_t expected[19] = {6, 'X', 'E', 'N', 'D', 'E', 'X', 0, 1, 0,
                                       0, 0,   0,   1,   0,   0,   0,   0, 0};
    EXPECT_EQ(std::memcmp(marker, expected, 19), 0);
}

// 20-block cartridges: BlockLimit 10, so data blocks 1..9 and the tape-full block 10.
TEST(TapeChange, WriterFillsTapeWritesTapeFullBlockAndGoesOnInBlock1OfTape2) {
    StreamFixture f(20);
    ASSERT_EQ(f.program.tape.BlockLimit, 10);
    TapeHandle h = f.StartSet();
    // Of the 12 blocks and 500 bytes, nine blocks fit on tape 1, and three blocks and 500 bytes go
    // on at block 1 of tape 2.
    const std::string data = Pattern(12 * 32768 + 500, 5);
    f.Write(h, data);
    f.Flush(h);
    h.reset();

    const std::string tape1 = f.Image("tape1"), tape2 = f.Image("tape2");
    // Eleven blocks are the description, nine data blocks and the tape-full block.
    ASSERT_EQ(tape1.size(), 11 * kTapeBlockSize);
    EXPECT_EQ(tape1.substr(kTapeBlockSize, 9 * kTapeBlockSize), data.substr(0, 9 * 32768));
    // The tape-full block starts with the same 19-byte marker, but both its numbers are zero,
    // where the marker at the end of a set carries the position of the catalog.
    const std::string full = tape1.substr(10 * kTapeBlockSize, 19);
    EXPECT_EQ(full, std::string("\x06XENDEX", 7) + std::string(12, '\0'));
    TTapeDescription d2;
    std::memcpy(d2.bytes().data(), tape2.data(), kTapeDescriptionSize);
    // The new tape's description differs in its number, while text and date carry over. The date
    // must stay the same because the reader refuses a tape 2 that has another one.
    EXPECT_EQ(d2.TapeNumber(), 2);
    EXPECT_EQ(d2.DescriptionText(), "Tape");
    EXPECT_EQ(d2.SetDate(), 46000.75);
    EXPECT_EQ(tape2.substr(kTapeBlockSize, data.size() - 9 * 32768), data.substr(9 * 32768));

    // The magazine's next blank cartridge was taken without a question.
    for (const std::string& text : f.host.MessageTexts())
        EXPECT_FALSE(text.starts_with("Tape full!")) << text;
    const auto protocol = f.Protocol();
    EXPECT_NE(std::find(protocol.begin(), protocol.end(),
                        "Autoloader: the drive holds the next cartridge (blank); it is taken to be "
                        "written"),
              protocol.end());
    EXPECT_NE(std::find_if(protocol.begin(), protocol.end(),
                           [](const std::string& l) {
                               return l.rfind("Tape 1 at ", 0) == 0 && l.ends_with(" ejected !");
                           }),
              protocol.end());
    EXPECT_NE(std::find_if(protocol.begin(), protocol.end(),
                           [](const std::string& l) {
                               return l.rfind("Tape 2 at ", 0) == 0 && l.ends_with(" loaded !");
                           }),
              protocol.end());
}

// Writing on to a tape of the same set would destroy data just written, so the writer must refuse
// it and ask again.
TEST(TapeChange, WriterRefusesATapeOfTheSetBeingWritten) {
    StreamFixture f(20);
    // The magazine holds tape 1 only, which the loader puts back after the unload, so the
    // operator is asked: he puts tape 1 back in first, then a fresh cartridge.
    f.EmptyMagazineBut("tape1");
    int prompts = 0;
    // The count rises only for a "Tape full!" text, because the comparison before it fails first
    // for other messages. The first such prompt loads tape 1; at the second, the first condition
    // is false with the count already at 2, so the next line loads the fresh cartridge.
    f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
        if (m.text.rfind("Tape full!", 0) == 0 && ++prompts == 1) f.drive.Load("tape1");
        if (m.text.rfind("Tape full!", 0) == 0 && prompts == 2) {
            f.AddBlankCartridge("tape5");
            f.drive.Load("tape5");
        }
        return std::nullopt;
    };
    TapeHandle h = f.StartSet();
    // Ten blocks are the least that force a change: nine fill tape 1, and the tenth needs another
    // tape.
    const std::string data = Pattern(10 * 32768, 6);
    f.Write(h, data);
    f.Flush(h);
    h.reset();
    EXPECT_EQ(prompts, 2);
    // Tape 1 still holds its data, the set goes on on tape5.
    EXPECT_EQ(f.Image("tape1").substr(kTapeBlockSize, 9 * 32768), data.substr(0, 9 * 32768));
    // Byte 8 of the image lies in the description block and must show tape number 2.
    EXPECT_EQ(static_cast<std::uint8_t>(f.Image("tape5")[8]), 2);
    const auto texts = f.host.MessageTexts();
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) {
                               return t.find("of the tape set being written") != std::string::npos;
                           }),
              texts.end());
}

// A tape continues the set only if both its set date and its number fit. Each of the two wrong
// tapes breaks just one of these, so neither check can stand in for the other.
TEST(TapeChange, SequentialReaderAsksForTape2RefusesWrongTapesAndReadsOn) {
    StreamFixture f(20);
    TapeHandle h = f.StartSet();
    const std::string data = Pattern(12 * 32768, 7);
    f.Write(h, data);
    f.Flush(h);
    h.reset();
    // Tape 2 of another set, and tape 3 of this set.
    {
        // Starting from the real description of tape 2 keeps everything else equal: tape6 has the
        // right number with a foreign date, tape7 the right date with number 3.
        TTapeDescription other;
        std::memcpy(other.bytes().data(), f.Image("tape2").data(), kTapeDescriptionSize);
        other.SetSetDate(45000.5);
        std::string img(kTapeBlockSize, '\0');
        std::memcpy(img.data(), other.bytes().data(), kTapeDescriptionSize);
        test::WriteFile(f.drive.ImagePath("tape6"), img);
        other.SetSetDate(46000.75);
        other.SetTapeNumber(3);
        std::memcpy(img.data(), other.bytes().data(), kTapeDescriptionSize);
        test::WriteFile(f.drive.ImagePath("tape7"), img);
    }
    // Writing ended on tape 2, so tape 1 is put back and the program's description is read anew;
    // the reader works out the next tape number from there.
    f.drive.Load("tape1");
    f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();
    const std::vector<std::string> offered = {"tape7", "tape6", "tape2"};
    std::size_t next = 0;
    // Tape 2 is out of the magazine, so the operator is asked; they bring it last.
    const std::string outside = f.drive.ImagePath("tape2") + ".out";
    // Were tape 2 still in the magazine, the loader could supply it and the prompts under test
    // would not come.
    ASSERT_EQ(std::rename(f.drive.ImagePath("tape2").c_str(), outside.c_str()), 0);
    f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
        if (m.text == "Tape at end! Please insert Tape 2 and press then ok!") {
            if (offered.at(next) == "tape2")
                std::rename(outside.c_str(), f.drive.ImagePath("tape2").c_str());
            // Each prompt uses up one offer, and at() throws if a fourth prompt comes. That next
            // ends at 3 shows both wrong tapes were refused.
            f.drive.Load(offered.at(next++));
        }
        return std::nullopt;
    };
    TapeHandle r = BeginReadFromStart(f.stream);
    std::string back(data.size(), '\0');
    for (std::size_t at = 0; at < data.size(); at += 32768)
        ASSERT_TRUE(
            ReadBlockStream(f.stream, r, reinterpret_cast<std::uint8_t*>(&back[at]), 32768));
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(f.program.state.CancelFlag);
}

// With nobody to answer, a prompt would wait for ever, so the search for tape 2 has to end in an
// error and the cancel flag.
TEST(TapeChange, UnattendedReaderGivesUpAfterOneRoundOfTheMagazine) {
    StreamFixture f(20);
    TapeHandle h = f.StartSet();
    f.Write(h, Pattern(10 * 32768, 8));
    f.Flush(h);
    h.reset();
    // Tape 2 is wiped: nothing in the magazine continues the set.
    test::WriteFile(f.drive.ImagePath("tape2"), "");
    f.drive.Load("tape1");
    f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();
    f.program.tape.Unattended = true;
    TapeHandle r = BeginReadFromStart(f.stream);
    std::uint8_t block[32768];
    // The first nine reads are served by tape 1 and the tenth needs tape 2. The bound of ten keeps
    // the test finite even if the flag is never set.
    for (int i = 0; i < 10 && !f.program.state.CancelFlag; ++i)
        ReadBlockStream(f.stream, r, block, 32768);
    EXPECT_TRUE(f.program.state.CancelFlag);
    const auto errors = f.ErrorBoxes();
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "Tape 2 of the tape set was not found in the drive."),
              errors.end());
}

// The change due at the tenth block would need tape 256. The writer must cancel and leave the
// number at 255, neither raised nor wrapped round to 0.
TEST(TapeChange, TapeNumber255CannotGrow) {
    StreamFixture f(20);
    TapeHandle h = f.StartSet();
    TTapeDescription d(f.program.state.TapeDescription);
    d.SetTapeNumber(255);
    f.program.state.TapeDescription = d.bytes();
    f.Write(h, Pattern(10 * 32768, 9));
    EXPECT_TRUE(f.program.state.CancelFlag);
    EXPECT_EQ(TTapeDescription(f.program.state.TapeDescription).TapeNumber(), 255);
    EXPECT_FALSE(f.ErrorBoxes().empty());
}

// The fills surround the limit: 32749 + 19 = 32768 just fits, while 32750 runs over by one byte. A
// marker that runs over needs another block, which must hold a complete copy, so that looking at
// the last block alone finds the catalog. At 32768 the buffer is already full and the marker
// starts the next block.
TEST(EndMarker, FitsOrRunsOnWithAWholeCopy) {
    for (std::uint32_t fill : {0u, 32749u, 32750u, 32767u, 32768u}) {
        StreamFixture f;
        TapeHandle h = f.StartSet();
        // Stale bytes in the buffer that read like a marker must not survive behind it.
        std::string stale = Pattern(32768, 11);
        stale.replace(32000, 6, "XENDEX");
        std::copy(stale.begin(), stale.end(), f.program.tape.BlockBuffer.begin());
        f.Write(h, Pattern(fill, 10));
        const TTapePosition catalog{256, 0, 65536};
        WriteEndMarker(f.program, h, catalog);
        h.reset();
        const std::string image = f.Image("tape1");
        const std::string last = image.substr(image.size() - kTapeBlockSize);
        // The search runs from the back, so a stale XENDEX left at 32000 would be found in place
        // of the real one.
        const auto hit = last.rfind("XENDEX");
        ASSERT_NE(hit, std::string::npos) << fill;
        // The hit is the X after the length byte, and 18 bytes follow from there: 32750 + 18 =
        // 32768, so a larger offset would mean a cut marker.
        ASSERT_LE(hit, 32750u) << fill;
        const auto* at = reinterpret_cast<const std::uint8_t*>(last.data()) + hit;
        EXPECT_EQ(LoadU32(at + 6), 256u) << fill;
        EXPECT_EQ(LoadI64(at + 10), 65536) << fill;
        EXPECT_EQ(image.size(), (fill + 19 <= 32768 ? 2 : 3) * kTapeBlockSize) << fill;
        // A reader of records meets the marker where the data ended.
        EXPECT_EQ(image.substr(kTapeBlockSize + fill, 7), std::string("\x06XENDEX", 7)) << fill;
        EXPECT_EQ(last.find_first_not_of('\0', hit + 18), std::string::npos) << fill;
    }
}

} // namespace
} // namespace reelkeep

namespace reelkeep {
namespace {

// A drive that cannot position to a block; everything else goes to the drive it wraps.
class NoSeekDevice : public TapeDevice {
  public:
    // Takes over the open handle, so a test can wrap a drive in the middle of a stream and the
    // tape stays where it is.
    explicit NoSeekDevice(TapeHandle inner) : inner_(std::move(inner)) {}
    TapeCode GetDriveParameters(DriveParameters& out) override {
        return inner_->GetDriveParameters(out);
    }
    TapeCode GetMediaParameters(MediaParameters& out) override {
        return inner_->GetMediaParameters(out);
    }
    TapeCode SetMediaBlockSize(std::uint32_t size) override {
        return inner_->SetMediaBlockSize(size);
    }
    TapeCode Rewind() override { return inner_->Rewind(); }
    // Fails without touching the wrapped drive, which makes SkipBlockStream get past the data by
    // reading it.
    TapeCode SeekBlock(std::uint32_t, std::int64_t) override { return kTapeInvalidFunction; }
    TapeCode SpaceToEndOfData() override { return inner_->SpaceToEndOfData(); }
    TapeCode GetPosition(std::uint32_t type, std::int64_t& block) override {
        return inner_->GetPosition(type, block);
    }
    TapeCode Prepare(PrepareOperation operation) override { return inner_->Prepare(operation); }
    TapeCode EraseShort() override { return inner_->EraseShort(); }
    TapeCode CreateFixedPartitions(std::uint32_t count, std::uint32_t sizeMb) override {
        return inner_->CreateFixedPartitions(count, sizeMb);
    }
    TapeCode ReadBlock(std::uint8_t* data) override { return inner_->ReadBlock(data); }
    TapeCode WriteBlock(const std::uint8_t* data) override { return inner_->WriteBlock(data); }
    // Answered here and not passed on to the wrapped drive.
    bool HasMechanics() const override { return false; }

  private:
    TapeHandle inner_;
};

// 20-block cartridges (BlockLimit 10): the stream of 14 blocks goes on on tape 2.
TEST(BlockStream, PassingOverDataLandsWhereReadingItDoes) {
    constexpr std::uint32_t B = 32768;
    // The cases probe both sides of each boundary. From 100, skipping B - 100 ends exactly at the
    // end of block 1, and B - 99 takes one byte of block 2. Skipping 9 * B + 7 ends at 9 * B +
    // 107, in the tenth data block, which is block 1 of tape 2.
    const struct {
        std::uint32_t before;
        std::uint32_t count;
    } cases[] = {
        {100, 0},         {100, 50},
        {100, B - 100}, // to the end of the buffer
        {100, B - 99},    {100, 3 * B},
        {B, 2 * B}, // from a fully taken buffer
        {100, 5 * B + 5}, {100, 7 * B + 31},
        {100, 8 * B + 5},                 // into block 9, the last before the change
        {100, 9 * B + 7}, {5000, 11 * B}, // across the tape change
    };
    for (const bool seekable : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.count) +
                         (seekable ? " positioning" : " reading"));
            StreamFixture f(20);
            TapeHandle h = f.StartSet();
            const std::string data = Pattern(14 * B, 9);
            f.Write(h, data);
            f.Flush(h);
            h.reset();
            f.drive.Load("tape1");
            f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();

            TapeHandle r = BeginReadFromStart(f.stream);
            std::string head(c.before, '\0');
            ASSERT_TRUE(ReadBlockStream(f.stream, r, reinterpret_cast<std::uint8_t*>(head.data()),
                                        c.before));
            // The swap comes after the first read, so the skip starts with a partly or fully used
            // buffer, and without positioning it must land on the same byte.
            if (!seekable) r = std::make_unique<NoSeekDevice>(std::move(r));
            ASSERT_TRUE(SkipBlockStream(f.stream, r, c.count));
            std::string next(1000, '\0');
            ASSERT_TRUE(
                ReadBlockStream(f.stream, r, reinterpret_cast<std::uint8_t*>(next.data()), 1000));
            EXPECT_EQ(next, data.substr(c.before + c.count, 1000));
            EXPECT_TRUE(f.ErrorBoxes().empty());
        }
    }
}

// The planted read error acts as a probe: it shows up only if block 4 is really read. Skipping 6
// blocks and 10 bytes passes over blocks 1 to 6 and needs only block 7.
TEST(BlockStream, PassedOverBlocksAreNotReadWhereTheDriveCanPosition) {
    StreamFixture f;
    auto settings = f.drive.ReadSettings();
    settings.FailRead[4] = kTapeCrcError; // reading block 4 would fail
    f.drive.WriteSettings(settings);
    TapeHandle h = f.StartSet();
    const std::string data = Pattern(10 * 32768, 10);
    f.Write(h, data);
    f.Flush(h);
    h.reset();

    TapeHandle r = BeginReadFromStart(f.stream);
    ASSERT_TRUE(SkipBlockStream(f.stream, r, 6 * 32768 + 10));
    std::string next(100, '\0');
    ASSERT_TRUE(ReadBlockStream(f.stream, r, reinterpret_cast<std::uint8_t*>(next.data()), 100));
    EXPECT_EQ(next, data.substr(6 * 32768 + 10, 100));
    EXPECT_TRUE(f.ErrorBoxes().empty());

    // The same drive without positioning reads block 4 and reports it.
    TapeHandle again = std::make_unique<NoSeekDevice>(BeginReadFromStart(f.stream));
    // No error has been shown or flagged up to here, so the box expected below can only come from
    // the second pass.
    EXPECT_FALSE(f.program.state.CancelFlag);
    SkipBlockStream(f.stream, again, 6 * 32768 + 10);
    EXPECT_FALSE(f.ErrorBoxes().empty());
}

} // namespace
} // namespace reelkeep
