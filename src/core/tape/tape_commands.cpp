/*
 * Carries out the tape commands: load, tension, eject, move, erase, format and zero fill. Those
 * that open the drive here take a handle from OpenTape and give it to CloseTape, and read
 * program.tape.LastError when no handle came back and a code is needed. The commands that destroy
 * data go in a fixed order: peek at what the tape holds, ask the operator, change the tape, then
 * tell the catalog through ReportErasedSet.
 */
#include "tape/tape_commands.h"

#include "common/byte_units.h"
#include "common/date_time.h"
#include "common/errors.h"
#include "shell/busy_cursor.h"
#include "shell/busy_state.h"
#include "shell/protocol.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/overwrite_rules.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"
#include "tape/tape_texts.h"

#include <charconv>
#include <cstring>

namespace reelkeep {
namespace {

void Status(Host& host, const std::string& text) {
    host.SetText(Shown::StatusLine, text);
}

// Opens the drive, runs one preparing operation and shows its result.
TapeCode PrepareCommand(Program& program, PrepareOperation operation) {
    TapeHandle handle = OpenTape(program);
    // Kept as the result when no handle came back; otherwise the code from Prepare replaces it.
    TapeCode code = program.tape.LastError;
    if (handle) {
        code = handle->Prepare(operation);
        ShowTapeResult(program.host, code);
    }
    CloseTape(program.clock, handle, 10);
    return code;
}

// The block number typed into "Goto Block": a 32-bit decimal integer, not negative.
std::int32_t ParseBlockNumber(const std::string& text) {
    // std::from_chars takes neither a leading plus nor blanks, so one plus is stepped over by hand
    // and unread characters are refused. "+12" gives 12; " 12", "12a" and the overflowing
    // "2147483648" fail as not an integer; "-5" and "+-5" parse and are stopped by the range
    // check.
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc() || end != last)
        throw RunError("'" + text + "' is not a valid integer value");
    if (value < 0) throw RunError("Range check error");
    return value;
}

} // namespace

std::string TapeEventText(Clock& clock, int number, const std::string& what) {
    return "Tape " + std::to_string(number) + " at " + FormatDateTime(clock.Now()) + " " + what;
}

// The unload is tried only after RewindTape succeeded. A failed rewind, a drive that does not open
// and a refused unload all leave `ejected` false and end in the same protocol entry.
bool EjectTape(Program& program, bool showResult) {
    Status(program.host, "Ejecting Tape");
    BusyCursorScope busy(program.host);
    bool ejected = false;
    if (RewindTape(program)) {
        PumpMessages(program.host, 1);
        TapeHandle handle = OpenTape(program);
        if (handle) {
            PumpMessages(program.host, 10);
            TapeCode code = handle->Prepare(PrepareOperation::Unload);
            ejected = code == kTapeOk;
            if (showResult) ShowTapeResult(program.host, code);
            CloseTape(program.clock, handle, 10);
        }
    }
    if (!ejected) {
        WriteProtocolLine(program, kSeparatorLine);
        WriteProtocolLine(program, "Tape not ejected !");
        Status(program.host, "Tape not ejected !");
        return false;
    }
    const std::string text = TapeEventText(
        program.clock, TTapeDescription(program.state.TapeDescription).TapeNumber(), "ejected !");
    WriteProtocolLine(program, kSeparatorLine);
    WriteProtocolLine(program, text);
    Status(program.host, text);
    return true;
}

TapeCode LoadTapeCommand(Program& program) {
    BusyCursorScope busy(program.host);
    Status(program.host, "Loading Tape");
    TapeCode code = PrepareCommand(program, PrepareOperation::Load);
    Status(program.host, "Tape loaded");
    return code;
}

TapeCode TensionTapeCommand(Program& program) {
    BusyCursorScope busy(program.host);
    Status(program.host, "Tape tension");
    TapeCode code = PrepareCommand(program, PrepareOperation::Tension);
    Status(program.host, "");
    return code;
}

TapeCode MoveToEndOfDataCommand(Program& program) {
    BusyCursorScope busy(program.host);
    Status(program.host, "Moving Tape to end of Data");
    std::int64_t position = 0;
    TapeHandle handle = OpenTape(program);
    TapeCode code = program.tape.LastError;
    const bool opened = handle != nullptr;
    if (opened) {
        code = handle->SpaceToEndOfData();
        ShowTapeResult(program.host, code);
        position = GetTapeBlock(program.host, program.tape, handle.get());
    }
    CloseTape(program.clock, handle, 10);
    // A drive that did not open has no position to report.
    if (opened)
        Status(program.host, "Tape at end of Data <Block: " + std::to_string(position) + ">");
    return code;
}

bool MoveTapeToBlockCommand(Program& program) {
    program.host.SetText(Shown::ScheduleLabel, "");
    auto text = program.host.InputBox("Goto Block", "Move to", "");
    if (!text) return false;
    // A block that was read but holds no end marker gives 0, which still counts as moved:
    // has_value() asks whether there is a result, not whether it is above zero.
    return MoveTapeToBlock(program, *text).has_value();
}

std::optional<int> MoveTapeToBlock(Program& program, const std::string& text) {
    TapeHandle handle = OpenTape(program);
    Status(program.host, "Move Tape to Block " + text);
    PumpMessages(program.host, 1);
    const std::int32_t block = ParseBlockNumber(text);
    bool read = false;
    if (handle) {
        handle->SeekBlock(program.tape.BlockPositionMethod,
                          block); // a failed seek shows in the read
        TapeCode code = handle->ReadBlock(program.tape.BlockBuffer.data());
        read = code == kTapeOk;
        if (!read) ShowTapeErrorBox(program, code);
    }
    CloseTape(program.clock, handle, 10);
    std::optional<int> markers;
    // Only a block that was read is searched: the buffer's older bytes would show end
    // markers of some other block.
    if (read) {
        markers = 0;
        const auto& buffer = program.tape.BlockBuffer;
        // A marker may begin at any byte, so every offset is tried. At the last one memcmp ends
        // exactly on byte 32767; one step further would compare bytes behind the block.
        for (std::size_t offset = 0; offset <= kTapeBlockSize - kEndMarkerNameSize; ++offset) {
            if (std::memcmp(buffer.data() + offset, kEndMarkerName, kEndMarkerNameSize) == 0) {
                program.host.ShowMessage("OK");
                ++*markers;
            }
        }
    }
    Status(program.host, "Tape at Block " + text);
    return markers;
}

std::optional<std::int64_t> GetTapePositionCommand(Program& program) {
    // Begun and ended by hand, since a BusyCursorScope would last to the end of the function and
    // still be in force while the message box is up.
    const Cursor previous = BeginBusyCursor(program.host);
    std::optional<std::int64_t> position;
    TapeHandle handle = OpenTape(program);
    if (handle) position = GetTapeBlock(program.host, program.tape, handle.get());
    CloseTape(program.clock, handle, 1);
    EndBusyCursor(program.host, previous);
    program.host.ShowMessage("Tape at Block: " + std::to_string(position.value_or(0)));
    return position;
}

// The media catalog forgets the set the inserted tape held once the tape no longer holds it.
void ReportErasedSet(Program& program, const std::optional<TTapeDescription>& held) {
    // `held` must have been peeked before the tape was changed, as its date and text cannot be
    // read afterwards. SetErased may be unset, so it is tested before the call.
    if (WhatTapeHolds(held) == TapeHolds::BackupSet && program.tape.SetErased)
        program.tape.SetErased(held->SetDate(), held->DescriptionText());
}

std::string DeleteTapeCommand(Program& program) {
    BusyCursorScope busy(program.host);
    const auto held = PeekInsertedDescription(program.state, program.tape);
    if (!ConfirmDestroyingInsertedTape(program, "Erase it from where the tape stands?",
                                       "Not erased")) {
        Status(program.host, "Not erased");
        return "Not erased";
    }
    Status(program.host, "Erasing Tape");
    const std::string text = EraseTapeDevice(program);
    // EraseTapeDevice gives its outcome as text, so these exact words are the test for success and
    // must match the ones it returns.
    if (text == "Erase Ok") ReportErasedSet(program, held);
    Status(program.host, text);
    return text;
}

// Formatting is partitioning followed by a new block 0. The old set is reported lost as soon as
// partitioning succeeded, because a failure to write the description afterwards returns false but
// does not bring the set back.
bool FormatTape(Program& program) {
    BusyCursorScope busy(program.host);
    const auto held = PeekInsertedDescription(program.state, program.tape);
    if (!ConfirmDestroyingInsertedTape(program, "Format it?", "Not formatted")) {
        Status(program.host, "Not formatted");
        return false;
    }
    Status(program.host, "Formating Tape");
    PumpMessages(program.host, 1);
    bool partitioned = false;
    TapeHandle handle = OpenTape(program);
    if (handle) {
        TapeCode code = handle->CreateFixedPartitions(0, 0);
        partitioned = code == kTapeOk;
        handle->SetMediaBlockSize(kTapeBlockSize);
        CloseTape(program.clock, handle, 1);
    }
    if (!partitioned) {
        Status(program.host, "Tape Error");
        return false;
    }
    ReportErasedSet(program, held); // partitioning erased it
    // Starting from the remembered description keeps the fields not set below, such as the disk
    // geometry. Number 255 means no number: the caption leaves it out and EnsureTapeOfSet accepts
    // it without asking.
    TTapeDescription description(program.state.TapeDescription);
    description.SetDescriptionText("Empty Tape ");
    description.SetSetDate(program.clock.Now());
    description.SetTapeNumber(255);
    program.state.TapeDescription = description.bytes();
    // Must come before WriteTapeDescription, which copies this check value into block 0 whenever
    // one is present.
    program.tape.KeyCheckToWrite.reset(); // a formatted tape belongs to no set
    // A block 0 that could not be written leaves no formatted tape.
    if (!WriteTapeDescription(program, description)) {
        Status(program.host, "Tape Error");
        return false;
    }
    Status(program.host, "Tape Formated");
    return true;
}

TapeCode ZeroFillTape(Program& program) {
    const auto held = PeekInsertedDescription(program.state, program.tape);
    if (!ConfirmDestroyingInsertedTape(program, "Overwrite the whole tape with zeros?",
                                       "Not overwritten with zeros")) {
        Status(program.host, "Not overwritten with zeros");
        // A refusal is given back as an error code, because 0 is what a cancelled run returns.
        return kTapeInvalidFunction;
    }
    const Cursor previous = BeginBusyCursor(program.host);
    RewindTape(program);
    for (Shown counter : {Shown::SourceMegabytes, Shown::TapeMegabytes, Shown::BackupFiles,
                          Shown::SkippedFiles, Shown::MegabytesPerSecond})
        program.host.SetValue(counter, 0);
    program.state.RunStartTime = program.clock.Now();

    TapeHandle handle = OpenTape(program);
    PumpMessages(program.host, 10);
    // A cancel left over from an earlier run would otherwise end the loop after its first block.
    program.state.CancelFlag = false;
    EnterBusyState(program.host);
    TapeBlockBuffer& buffer = program.tape.BlockBuffer;
    buffer.fill(0);

    std::int64_t count = 0;
    std::int64_t shownMb = 0;
    TapeCode code = program.tape.LastError; // why the drive did not open
    try {
        if (handle) {
            // The write comes before the look at CancelFlag, so on a cancel the block just written
            // is not counted and `code` stays kTapeOk. When the drive refuses a block, `code`
            // keeps its reason.
            while ((code = handle->WriteBlock(buffer.data())) == kTapeOk &&
                   !program.state.CancelFlag) {
                ++count;
                if (count % 100 != 0) continue;
                // Whole megabytes, rounded down: 100 blocks are 3,276,800 bytes and show as 3, 200
                // blocks show as 6. The 64-bit `count` makes the product 64 bits wide too.
                const std::int64_t mb = count * kTapeBlockSize / kMebibyte;
                program.host.SetText(Shown::StatusLine, "Tape at Block Nr. " +
                                                            std::to_string(count) + " -> " +
                                                            std::to_string(mb) + " MB");
                // Clock times count days, so 86400 turns the difference into seconds. The cast
                // drops the fraction: 0.9 seconds becomes 0, and the rate below is then set to 0
                // instead of dividing by it.
                const auto seconds = static_cast<std::int64_t>(
                    (program.clock.Now() - program.state.RunStartTime) * 86400.0);
                // Within the first second there is no rate yet.
                program.host.SetValue(Shown::MegabytesPerSecond,
                                      seconds > 0 ? double(shownMb) / seconds : 0.0);
                if (mb != shownMb) {
                    shownMb = mb;
                    program.host.SetValue(Shown::SourceMegabytes, double(mb));
                    PumpMessages(program.host, 1);
                }
            }
        }
        // Worked out again because the loop shows only every hundredth block: a tape that took 250
        // blocks would otherwise stay at 200.
        const std::int64_t mb = count * kTapeBlockSize / kMebibyte;
        program.host.SetText(Shown::StatusLine, "Tape at Block Nr. " + std::to_string(count) +
                                                    "-> " + std::to_string(mb) + " MB");
        if (count > 0) ReportErasedSet(program, held); // its first blocks are zeros now
        // Ends with the reason the tape stopped taking blocks, normally its end.
        ShowTapeErrorBox(program, code);
        PumpMessages(program.host, 10);
    } catch (...) {
        // Undoes the same three things as the normal way out before passing the exception on;
        // otherwise the program would stay in its busy state.
        CloseTape(program.clock, handle, 1);
        LeaveBusyState(program.host);
        EndBusyCursor(program.host, previous);
        throw;
    }
    CloseTape(program.clock, handle, 1);
    LeaveBusyState(program.host);
    EndBusyCursor(program.host, previous);
    return code;
}

} // namespace reelkeep
