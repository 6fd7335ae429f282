/*
 * Checks the tape description from its raw bytes up to the search for the first tape of a set.
 * TTapeDescription keeps its fields at fixed offsets in a byte array; writing puts that array at
 * the start of block 0, and reading brings it back and sets the status line, the caption and
 * DescriptionValid. The program state and a scratch block carry the last description from one call
 * to the next, so several tests first plant a valid one to show whether stale bytes leak into a
 * later result. The set tests tell tapes apart by number and set date together.
 */
#include "tape/tape_description.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "tape/drive_access.h"
#include "tape/tape_commands.h"

#include "tape_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>

namespace reelkeep {
namespace {

using test::TapeFixture;

TEST(TapeDescriptionRecord, FieldsStandAtTheirOffsetsAndOtherBytesAreKept) {
    TTapeDescription::Bytes raw;
    // Neighbouring bytes differ and none of the first 64 is zero, so a setter that clears or
    // writes past its field shows up.
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>(0xC0 + i);
    TTapeDescription d(raw);
    const double date = DateTimeFromLocal(2005, 3, 1, 21, 30);
    d.SetSetDate(date);
    d.SetTapeNumber(2);
    d.SetDescriptionText("Tape");
    // The first number has eight different bytes, so a wrong byte order or width cannot go
    // unnoticed.
    d.SetDiskGeometry({0x0102030405060708LL, 12, 255, 63, 512});

    const auto& b = d.bytes();
    double stored = 0;
    std::memcpy(&stored, b.data(), 8);
    EXPECT_EQ(stored, date);
    EXPECT_EQ(b[8], 2);
    EXPECT_EQ(b[9], 4);
    EXPECT_EQ(std::string(b.begin() + 10, b.begin() + 14), "Tape");
    EXPECT_EQ(b[14], raw[14]); // bytes behind the text are not touched
    // The text field ends at 9 + 1 + 255 = 265 and the geometry starts at 272; the seven bytes
    // between belong to no field and keep their old values.
    for (std::size_t i = 265; i < 272; ++i)
        EXPECT_EQ(b[i], raw[i]);
    // Little-endian, an 8-byte number and four 4-byte ones: 512 is 0x0200 and so stands as 0, 2,
    // 0, 0.
    const std::uint8_t geometry[24] = {8,   7, 6, 5, 4,  3, 2, 1, 12, 0, 0, 0,
                                       255, 0, 0, 0, 63, 0, 0, 0, 0,  2, 0, 0};
    EXPECT_EQ(std::memcmp(b.data() + 272, geometry, 24), 0);
    EXPECT_EQ(d.DiskGeometry().SectorsPerTrack, 63u);

    // A long text is cut at 255 bytes without splitting a character.
    d.SetDescriptionText(std::string(254, 'a') + "\xC3\xA4");
    // The text has 256 bytes. A cut at 255 would keep the first half of the two-byte character, so
    // the cut moves back to 254.
    EXPECT_EQ(d.bytes()[9], 254);
}

TEST(DescriptionCaption, NumberPartDateAndValidity) {
    TapeFixture f;
    TTapeDescription d;
    d.SetSetDate(DateTimeFromLocal(2005, 3, 1, 21, 30));
    d.SetTapeNumber(2);
    d.SetDescriptionText("Tape");
    EXPECT_EQ(DescriptionCaption(f.program.state, d),
              "Reelkeep 2005  <Tape 2 from: " + FormatDateTime(d.SetDate()) + ">");
    // Building the caption also sets DescriptionValid in the state it is given, so the call is
    // more than a formatter.
    EXPECT_TRUE(f.program.state.DescriptionValid);

    f.program.state.DescriptionValid = false;
    EXPECT_EQ(DescriptionCaption(f.program.state, TTapeDescription{}), " 0 ");
    EXPECT_FALSE(f.program.state.DescriptionValid);

    d.SetSetDate(1e300); // valid, but no date text can be made of it
    EXPECT_EQ(DescriptionCaption(f.program.state, d), "Reelkeep 2005");
    // The flag was false before this call, so it follows the description and not whether a date
    // text could be made.
    EXPECT_TRUE(f.program.state.DescriptionValid);
}

TEST(ReadTapeDescription, WrittenDescriptionReadsBackAndZeroBlockIsForeign) {
    TapeFixture f;
    TTapeDescription d;
    d.SetSetDate(DateTimeFromLocal(2005, 3, 1, 21, 30));
    d.SetTapeNumber(2);
    d.SetDescriptionText("Tape");
    ASSERT_TRUE(WriteTapeDescription(f.program, d));
    const std::string image = test::ReadFile(f.drive.ImagePath("tape1"));
    ASSERT_EQ(image.size(), kTapeBlockSize);
    EXPECT_EQ(image.substr(0, kTapeDescriptionSize),
              std::string(d.bytes().begin(), d.bytes().end()));
    // The part of the block behind the record is zero, so nothing from an earlier use of the
    // buffer reaches the tape.
    EXPECT_EQ(image.find_first_not_of('\0', kTapeDescriptionSize), std::string::npos);

    LoadTapeDescription(f.program);
    EXPECT_EQ(f.program.state.TapeDescription, d.bytes());
    EXPECT_EQ(f.host.statusHistory.back(), "Tape description loaded");
    EXPECT_TRUE(f.program.state.DescriptionValid);

    // A blank block 0 is foreign.
    {
        // The braces close this handle before ReadTapeDescription opens the drive itself.
        TapeHandle handle = OpenTape(f.program);
        handle->Rewind();
        std::uint8_t zero[kTapeBlockSize] = {};
        handle->WriteBlock(zero);
    }
    const TTapeDescription blank = ReadTapeDescription(f.program);
    EXPECT_EQ(blank.TapeNumber(), 0);
    EXPECT_EQ(f.host.Text(Shown::StatusLine),
              "The Tape description could not found! Please format Tape.");
    EXPECT_EQ(f.host.Caption(), " 0 ");
    EXPECT_FALSE(f.program.state.DescriptionValid);
}

// What loading says depends on what block 0 holds; a blank cartridge gets its own advice and
// never the description of the tape read before it.
TEST(ReadTapeDescription, ABlankTapeIsToldApartFromDataWithoutDescription) {
    TapeFixture f;
    TTapeDescription described;
    described.SetSetDate(DateTimeFromLocal(2005, 3, 1));
    described.SetTapeNumber(1);
    described.SetDescriptionText("Tape");
    f.drive.CreateCartridge("described", std::nullopt);
    f.drive.Load("described");
    ASSERT_TRUE(WriteTapeDescription(f.program, described));

    // Pads a text with zero bytes to a full block, since WriteBlock reads kTapeBlockSize bytes
    // from the pointer it gets.
    const auto Block = [](std::string text) {
        text.resize(kTapeBlockSize, '\0');
        return text;
    };
    struct Case {
        const char* name;
        std::string block0; // empty: the cartridge holds no data at all
        std::string status;
        bool valid;
    };
    // "described" also has an empty block0, because its cartridge was written above; its valid
    // flag keeps it apart from the blank one.
    const std::vector<Case> cases = {
        {"blank", "", kBlankTapeText, false},
        {"zeros", Block(""), kNoTapeDescriptionText, false},
        {"foreign", Block("another program's data"), kNoTapeDescriptionText, false},
        {"described", "", "Tape description loaded", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scratch block holds a valid description from the tape read before.
        f.drive.Load("described");
        ReadTapeDescription(f.program);
        if (std::string(c.name) != "described") {
            // A new cartridge for the case, named after it, so nothing written by an earlier case
            // is on it.
            f.drive.CreateCartridge(c.name, std::nullopt);
            f.drive.Load(c.name);
            if (!c.block0.empty()) {
                TapeHandle handle = OpenTape(f.program);
                handle->Rewind();
                ASSERT_EQ(
                    handle->WriteBlock(reinterpret_cast<const std::uint8_t*>(c.block0.data())),
                    kTapeOk);
            }
        }
        const TTapeDescription read = ReadTapeDescription(f.program);
        EXPECT_EQ(f.host.Text(Shown::StatusLine), c.status);
        EXPECT_EQ(f.program.state.DescriptionValid, c.valid);
        // True for "blank" alone. The result must equal a default description, although the
        // scratch block still held the one from "described".
        if (c.block0.empty() && !c.valid) {
            EXPECT_EQ(read.bytes(), TTapeDescription{}.bytes());
            EXPECT_EQ(f.host.Caption(), " 0 ");
        }
    }
}

TEST(ReadTapeDescription, NoMediumKeepsTheScratchBytesAndSkipsTheTextCheck) {
    TapeFixture f;
    TTapeDescription d;
    d.SetSetDate(DateTimeFromLocal(2005, 3, 1));
    d.SetTapeNumber(3);
    d.SetDescriptionText("Tape");
    ASSERT_TRUE(WriteTapeDescription(f.program, d)); // leaves it in the scratch block
    VirtualDriveSettings settings = f.drive.ReadSettings();
    settings.FailRead[0] = kTapeNoMedia; // the tape goes away between open and read
    f.drive.WriteSettings(settings);
    const TTapeDescription read = ReadTapeDescription(f.program);
    // The failed read leaves the scratch block alone, so the description written before comes back
    // unchanged.
    EXPECT_EQ(read.bytes(), d.bytes());
    // This is the text of the rewind. Had the check of the description text run, its own message
    // would stand here.
    EXPECT_EQ(f.host.Text(Shown::StatusLine), "Tape : At First pos");
}

// Writes a description with `number` and `date` into block 0 of cartridge `name`.
void PrepareCartridge(TapeFixture& f, const std::string& name, int number, double date) {
    // The cartridge stays loaded and its description stays in the scratch block, so a test that
    // needs another tape has to load it afterwards.
    f.drive.Load(name);
    TTapeDescription d;
    d.SetSetDate(date);
    d.SetTapeNumber(static_cast<std::uint8_t>(number));
    d.SetDescriptionText("Tape");
    ASSERT_TRUE(WriteTapeDescription(f.program, d));
}

TEST(EnsureFirstTapeOfSet, AsksUntilTapeOneOfTheSameSetIsInserted) {
    TapeFixture f;
    const double setA = DateTimeFromLocal(2005, 3, 1, 21, 30);
    const double setB = DateTimeFromLocal(2005, 3, 8, 21, 30);
    // Tapes 1 and 2 share setA. Accepting tape3 for its number 1 alone would end the search with
    // the wrong set, which the date check further down would show.
    PrepareCartridge(f, "tape1", 1, setA);
    PrepareCartridge(f, "tape2", 2, setA);
    PrepareCartridge(f, "tape3", 1, setB); // tape 1 of another set
    f.drive.Load("tape2");
    LoadTapeDescription(f.program);

    // Tape 1 is out of the magazine, so the operator is asked for it.
    const std::string outside = f.drive.ImagePath("tape1") + ".out";
    // Renaming the image file takes the cartridge away from the drive; renaming it back below
    // returns it.
    ASSERT_EQ(std::rename(f.drive.ImagePath("tape1").c_str(), outside.c_str()), 0);
    int prompts = 0;
    // Stands in for the operator. Returning nullopt gives no answer of its own and leaves the
    // reply to the host.
    f.host.onMessage = [&](const test::ShownMessage& m) -> std::optional<Answer> {
        if (m.text == "Please insert Tape 1 of the current Tape Set and press then ok!") {
            ++prompts;
            // The operator brings it on the second request.
            if (prompts == 2) {
                std::rename(outside.c_str(), f.drive.ImagePath("tape1").c_str());
                f.drive.Load("tape1");
            }
        }
        return std::nullopt;
    };
    EnsureFirstTapeOfSet(f.program);
    // The first request is confirmed without the tape being there, so the function has to look
    // again and ask once more.
    EXPECT_EQ(prompts, 2);
    const TTapeDescription now(f.program.state.TapeDescription);
    EXPECT_EQ(now.TapeNumber(), 1);
    EXPECT_EQ(now.SetDate(), setA);
    EXPECT_EQ(f.drive.ReadStatus().Loaded, "tape1");

    // Tape 1 and formatted tapes need nothing.
    prompts = 0;
    // The state now describes tape 1, so this call returns without asking.
    EnsureFirstTapeOfSet(f.program);
    EXPECT_EQ(prompts, 0);
}

TEST(EnsureFirstTapeOfSet, AFullRoundOfTheMagazineWithoutTapeOneEndsWithAnError) {
    TapeFixture f;
    const double set = DateTimeFromLocal(2005, 3, 1, 21, 30);
    // No cartridge in this test gets a description with number 1, so the search cannot succeed
    // however often the request is confirmed.
    PrepareCartridge(f, "tape2", 2, set);
    LoadTapeDescription(f.program);
    EXPECT_THROW(EnsureFirstTapeOfSet(f.program), RunError);
    int prompts = 0;
    for (const auto& text : f.host.MessageTexts())
        prompts += text == "Please insert Tape 1 of the current Tape Set and press then ok!";
    // The request is repeated eight times before the RunError, which keeps an operator who only
    // presses ok from looping for ever.
    EXPECT_EQ(prompts, 8);
}

} // namespace
} // namespace reelkeep
