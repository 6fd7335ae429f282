/*
 * Keeps the description record in block 0 of a tape: gives access to its fields, writes and reads
 * it, and uses it to get the right tape of a set into the drive. LoadTapeDescription puts what
 * ReadTapeDescription found into program.state, and EnsureTapeOfSet judges each inserted tape by
 * that copy. The key check travels beside the record, taken from KeyCheckToWrite on writing and
 * left in KeyCheckRead on reading. WriteTapeDescription does not update
 * program.state.TapeDescription; its caller does that.
 */
#include "tape/tape_description.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "shell/busy_cursor.h"
#include "shell/busy_state.h"
#include "tape/autoloader.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/tape_change.h"
#include "tape/tape_commands.h"
#include "tape/tape_position.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace reelkeep {
namespace {

// The text field ends at 10 + 255 = 265, and 7 bytes of alignment bring the geometry to 272, a
// multiple of 8. Its 24 bytes end the record at 296.
constexpr std::size_t kGeometryOffset = 272;
constexpr std::size_t kTextOffset = 10;

// Compares the bits, not the values: a set date is an identity copied from tape to tape, so no
// tolerance is wanted. A NaN read from a damaged record also equals itself this way.
bool SameDate(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

std::string DescriptionDateText(double date) {
    return std::isfinite(date) && date > 1.0 && date <= kLastDate ? FormatDateTime(date) : "?";
}

double TTapeDescription::SetDate() const {
    return LoadDouble(bytes_.data());
}
void TTapeDescription::SetSetDate(double date) {
    StoreDouble(bytes_.data(), date);
}

std::string TTapeDescription::DescriptionText() const {
    // The length byte reaches 255 at most, so the text ends by byte 264 and cannot run into the
    // geometry.
    return std::string(reinterpret_cast<const char*>(bytes_.data() + kTextOffset), bytes_[9]);
}

void TTapeDescription::SetDescriptionText(const std::string& text) {
    const std::string cut = CutTapeName(text);
    // The cut to 255 bytes is what makes the length fit one byte. "Empty Tape " stores length 11
    // and fills bytes 10 to 20; what an older, longer text left from byte 21 on stays.
    bytes_[9] = static_cast<std::uint8_t>(cut.size());
    std::memcpy(bytes_.data() + kTextOffset, cut.data(), cut.size());
}

TDiskGeometry TTapeDescription::DiskGeometry() const {
    const std::uint8_t* g = bytes_.data() + kGeometryOffset;
    return {LoadI64(g), LoadU32(g + 8), LoadU32(g + 12), LoadU32(g + 16), LoadU32(g + 20)};
}

void TTapeDescription::SetDiskGeometry(const TDiskGeometry& geometry) {
    std::uint8_t* g = bytes_.data() + kGeometryOffset;
    StoreI64(g, geometry.Cylinders);
    StoreU32(g + 8, geometry.MediaType);
    StoreU32(g + 12, geometry.TracksPerCylinder);
    StoreU32(g + 16, geometry.SectorsPerTrack);
    StoreU32(g + 20, geometry.BytesPerSector);
}

// Only ever sets DescriptionValid to true; ReadTapeDescription clears it beforehand. A text
// "Backup" with number 2 shows as "<Backup 2 from: ...>". A date above 1.0 that no calendar holds
// still counts as valid but shows the program name alone, and a date of 1.0 or less leaves just
// the number part.
std::string DescriptionCaption(ProgramState& state, const TTapeDescription& description) {
    const std::uint8_t number = description.TapeNumber();
    const std::string numberPart = number == 255 ? "" : " " + std::to_string(number) + " ";
    const double date = description.SetDate();
    if (date > 1.0) {
        state.DescriptionValid = true;
        const std::string dateText = DescriptionDateText(date);
        if (dateText == "?") return "Reelkeep 2005";
        return "Reelkeep 2005  <" + description.DescriptionText() + numberPart +
               "from: " + dateText + ">";
    }
    return numberPart;
}

bool WriteTapeDescription(Program& program, const TTapeDescription& description) {
    BusyCursorScope busy(program.host);
    bool written = false;
    RewindTape(program);
    TapeHandle handle = OpenTape(program);
    if (handle) {
        TapeBlockBuffer& block = program.tape.ScratchBlock;
        block.fill(0);
        std::copy(description.bytes().begin(), description.bytes().end(), block.begin());
        // Older readers look at the description only; the check value stands behind it.
        if (const auto& check = program.tape.KeyCheckToWrite)
            std::copy(check->begin(), check->end(), block.begin() + kSetKeyCheckOffset);
        TapeCode code = handle->WriteBlock(block.data());
        // A drive may accept the block and hold it back, so the write counts only once the flush
        // has succeeded too.
        if (code == kTapeOk) code = handle->FlushWrites();
        written = code == kTapeOk;
        if (!written) ShowTapeErrorBox(program, code);
    }
    CloseTape(program.clock, handle, 1);
    program.host.SetCaption(DescriptionCaption(program.state, description));
    return written;
}

TTapeDescription ReadTapeDescription(Program& program) {
    TTapeDescription result;
    bool noMedium = false;
    bool blank = false;
    {
        BusyCursorScope busy(program.host);
        // Cleared before the drive is touched, so that nothing learned from the tape before
        // survives a failed read.
        program.state.DescriptionValid = false;
        program.tape.HeaderFileTape = false;
        program.tape.KeyCheckRead.reset();
        program.host.SetText(Shown::StatusLine, "Loading Tape Description");
        RewindTape(program);
        TapeHandle handle = OpenTape(program);
        if (handle) {
            TapeBlockBuffer& block = program.tape.ScratchBlock;
            // After a failed read the scratch block keeps what it held before; a blank tape
            // (the end of data at block 0) holds no description, not the one read last.
            const TapeCode code = handle->ReadBlock(block.data());
            noMedium = code == kTapeNoMedia;
            blank = code == kTapeNoData;
            if (!blank) std::copy_n(block.begin(), kTapeDescriptionSize, result.bytes().begin());
            // Asked only after a good read, since the scratch block could otherwise still hold the
            // check value of another tape.
            if (code == kTapeOk && IsSetKeyCheck(block.data() + kSetKeyCheckOffset)) {
                program.tape.KeyCheckRead.emplace();
                std::copy_n(block.begin() + kSetKeyCheckOffset, kSetKeyCheckSize,
                            program.tape.KeyCheckRead->begin());
            }
        }
        CloseTape(program.clock, handle, 1);
    }
    if (blank) {
        program.host.SetText(Shown::StatusLine, kBlankTapeText);
    } else if (!noMedium) {
        const std::string text = result.DescriptionText();
        // "header" is looked for first, so a text that also contains "Tape" still takes this
        // branch. The 272 bytes found there replace the front of the record; the geometry behind
        // them stays as read from block 0.
        if (text.find("header") != std::string::npos) {
            const auto head = ReadHeaderFileDescription(program);
            std::copy(head.begin(), head.end(), result.bytes().begin());
        } else if (text.find("Tape") != std::string::npos ||
                   text.find("Disk") != std::string::npos) {
            program.host.SetText(Shown::StatusLine, "Tape description loaded");
        } else {
            program.host.SetText(Shown::StatusLine, kNoTapeDescriptionText);
        }
    }
    program.host.SetCaption(DescriptionCaption(program.state, result));
    return result;
}

void LoadTapeDescription(Program& program) {
    EnterBusyState(program.host);
    try {
        // Assigned only after the read returned: when it throws, the remembered description stays
        // as it was.
        program.state.TapeDescription = ReadTapeDescription(program).bytes();
    } catch (...) {
        LeaveBusyState(program.host);
        throw;
    }
    LeaveBusyState(program.host);
}

bool EnsureFirstTapeOfSet(Program& program) {
    return EnsureTapeOfSet(program, 1);
}

bool EnsureTapeOfSet(Program& program, int number) {
    // Has to be a copy, because the judge below loads each inserted tape into
    // program.state.TapeDescription and would otherwise compare that tape with itself.
    const TTapeDescription remembered(program.state.TapeDescription);
    if (remembered.TapeNumber() == number || remembered.TapeNumber() == 255) return true;

    const std::string tape = "Tape " + std::to_string(number);
    TapeRequest request = RequestForTapeOfSet(program, number, remembered.SetDate(),
                                              "Please insert " + tape +
                                                  " of the current Tape Set and press then ok!");
    // The earlier tapes of a set are in its magazine where it has one.
    request.roundWhenAttended = true;
    request.judge = [&program, number, &remembered] {
        LoadTapeDescription(program);
        const TTapeDescription now(program.state.TapeDescription);
        // The number alone is not enough: tape 2 of another set has the right number but another
        // set date, and is asked for again.
        return now.TapeNumber() == number && SameDate(now.SetDate(), remembered.SetDate())
                   ? TapeStep::Done
                   : TapeStep::Again;
    };
    switch (RequestTape(program, request)) {
    case TapeRequestEnd::Arrived:
        return true;
    case TapeRequestEnd::NotFound:
        throw RunError(tape + " of the tape set from " + DescriptionDateText(remembered.SetDate()) +
                       " was not found in the drive after " +
                       std::to_string(TapeRequestLimit(program.state, program.tape, true)) +
                       " tape changes.");
    default:
        return false;
    }
}

} // namespace reelkeep
