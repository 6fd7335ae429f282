#include "tape/tape_change.h"

#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/autoloader.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_commands.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <array>
#include <cstring>

namespace reelkeep {
namespace {

constexpr std::uint8_t kMaxTapeNumber = 255;

// Raises the tape number of TapeDescription; the number is one byte, so 255 cannot grow.
bool NextTapeNumber(Program& program, int& number) {
    TTapeDescription description(program.state.TapeDescription);
    if (description.TapeNumber() == kMaxTapeNumber) {
        program.state.CancelFlag = true;
        program.host.MessageBox("The tape number cannot be raised beyond 255; the tape set is "
                                "full. Please start a new tape set.",
                                "Error", MessageKind::Error, Buttons::Ok);
        return false;
    }
    description.SetTapeNumber(static_cast<std::uint8_t>(description.TapeNumber() + 1));
    program.state.TapeDescription = description.bytes();
    number = description.TapeNumber();
    return true;
}

// The description in block 0 of the inserted tape, read without touching the caption or the
// stream. Nothing when block 0 cannot be read (blank tape, no medium).
std::optional<TTapeDescription> PeekInsertedDescription(Program& program) {
    TapeHandle handle = OpenTapeDevice(program);
    if (!handle) return std::nullopt;
    std::array<std::uint8_t, kTapeBlockSize> block{};
    std::optional<TTapeDescription> result;
    if (handle->Rewind() == kTapeOk && handle->ReadBlock(block.data()) == kTapeOk) {
        TTapeDescription::Bytes bytes;
        std::memcpy(bytes.data(), block.data(), bytes.size());
        result = TTapeDescription(bytes);
    }
    handle->Rewind();
    return result;
}

void GiveUp(Program& program, TapeHandle& handle, int number) {
    handle.reset();
    program.state.CancelFlag = true;
    const std::string text =
        "Tape " + std::to_string(number) + " of the tape set was not found in the drive.";
    WriteProtocolLine(program, text);
    program.host.MessageBox(text, "Error", MessageKind::Error, Buttons::Ok);
}

void OpenAfterChange(Program& program, TapeHandle& handle) {
    MoveToBlock(program, "1");
    program.tape.StreamPosition.BlockNumber = 1;
    handle = OpenTape(program);
    if (!handle) {
        program.state.CancelFlag = true;
        ShowTapeErrorBox(program, program.tape.LastError);
    }
}

} // namespace

void BuildEndMarker(std::uint8_t* out, std::uint32_t fillOffset, std::int64_t block) {
    out[0] = 6;
    std::memcpy(out + 1, "XENDEX", 6);
    StoreU32(out + 7, fillOffset);
    StoreI64(out + 11, block);
}

int TapeRequestLimit(Program& program) {
    if (!program.tape.Unattended) return 0;
    int size = 0;
    if (TapeHandle probe = OpenTapeDevice(program)) size = probe->MagazineSize();
    // A single drive without a loader: asking again changes nothing.
    return size > 0 ? size : 1;
}

bool IsTapeFullMarker(const std::uint8_t* block) {
    std::uint8_t marker[kTapeFullMarkerSize];
    BuildEndMarker(marker, 0, 0);
    return std::memcmp(block, marker, sizeof marker) == 0;
}

bool ChangeTapeAtEarlyWarning(Program& program, TapeHandle& handle) {
    TapeState& tape = program.tape;
    BuildEndMarker(tape.ScratchBlock.data(), 0, 0);
    const TapeCode code = handle->WriteBlock(tape.ScratchBlock.data());
    if (code != kTapeOk) {
        // No room even for the tape-full block: the physical end. A reader could not tell
        // where this tape ends, so the set cannot go on.
        ShowTapeErrorBox(program, code);
        return false;
    }
    ChangeTapeOnWrite(program, handle, true);
    // Every way the change can fail leaves no handle.
    return handle != nullptr;
}

bool AskForTape(Program& program, const std::string& text) {
    const bool cancelledBefore = program.state.CancelFlag;
    Answer answer = Answer::Ok;
    {
        // The operator may change cartridges from another command meanwhile.
        TapePromptWindow window(program);
        answer = program.host.MessageBox(text, "", MessageKind::Plain, Buttons::Ok);
    }
    PumpMessages(program, 1);
    if (answer != Answer::Cancel && (cancelledBefore || !program.state.CancelFlag)) return true;
    program.state.CancelFlag = true;
    WriteProtocolLine(program, "Cancelled by the operator at: " + text);
    return false;
}

void ReportOverwrittenTape(Program& program, const TTapeDescription& old) {
    const std::string text = old.DescriptionText();
    if (old.SetDate() <= 1.0 || text.rfind("Empty Tape", 0) == 0 ||
        (text.find("Tape") == std::string::npos && text.find("Disk") == std::string::npos))
        return;
    const std::string number = old.TapeNumber() == 255
                                   ? std::string()
                                   : "tape " + std::to_string(old.TapeNumber()) + " of ";
    WriteProtocolLine(program, "Overwritten: " + number + "the tape set \"" + text + "\" from " +
                                   DescriptionDateText(old.SetDate()));
}

void ChangeTapeOnWrite(Program& program, TapeHandle& handle, bool tapeFullWritten) {
    TapeState& tape = program.tape;
    BuildEndMarker(tape.ScratchBlock.data(), 0, 0);
    if (handle) {
        if (!tapeFullWritten) {
            const TapeCode code = handle->WriteBlock(tape.ScratchBlock.data());
            if (code != kTapeOk) ShowTapeErrorBox(program, code);
        }
        handle->Prepare(PrepareOperation::Unload);
    }
    CloseTape(program, handle, 1);

    const int current = TTapeDescription(program.state.TapeDescription).TapeNumber();
    WriteProtocolLine(program, kSeparatorLine);
    WriteProtocolLine(program, TapeEventText(program, current, "ejected !"));
    int number = 0;
    if (!NextTapeNumber(program, number)) return;
    const double setDate = TTapeDescription(program.state.TapeDescription).SetDate();

    const int limit = TapeRequestLimit(program);
    for (int round = 1;; ++round) {
        if (!AskForTape(program, "Tape full! Please insert Tape " + std::to_string(number) +
                                     " and press then ok!")) {
            handle.reset();
            return;
        }
        ReadDriveParameters(program);
        // Overwriting a tape of the set being written would destroy the backup itself.
        const auto inserted = PeekInsertedDescription(program);
        if (!inserted || inserted->SetDate() <= 1.0 || inserted->SetDate() != setDate) {
            if (inserted) ReportOverwrittenTape(program, *inserted);
            break;
        }
        const std::string refusal =
            "The inserted tape is tape " + std::to_string(inserted->TapeNumber()) +
            " of the tape set being written and is not overwritten. Please insert another "
            "tape.";
        WriteProtocolLine(program, refusal);
        program.host.MessageBox(refusal, "Warning", MessageKind::Warning, Buttons::Ok);
        if (limit > 0 && round >= limit) {
            GiveUp(program, handle, number);
            return;
        }
        if (TapeHandle h = OpenTapeDevice(program)) h->Prepare(PrepareOperation::Unload);
    }

    WriteProtocolLine(program, TapeEventText(program, number, "loaded !"));
    WriteProtocolLine(program, kSeparatorLine);
    WriteTapeDescription(program, TTapeDescription(program.state.TapeDescription));
    OpenAfterChange(program, handle);
}

void ChangeTapeOnRead(Program& program, TapeHandle& handle) {
    CloseTape(program, handle, 1);
    const int current = TTapeDescription(program.state.TapeDescription).TapeNumber();
    WriteProtocolLine(program, kSeparatorLine);
    WriteProtocolLine(program, TapeEventText(program, current, "ejected !"));
    int expected = 0;
    if (!NextTapeNumber(program, expected)) return;
    const double setDate = TTapeDescription(program.state.TapeDescription).SetDate();

    const int limit = TapeRequestLimit(program);
    for (int round = 1;; ++round) {
        if (round > 1 || !LoadTapeOfSet(program, expected, setDate)) {
            EjectTape(program, false);
            if (!AskForTape(program, "Tape at end! Please insert Tape " + std::to_string(expected) +
                                         " and press then ok!")) {
                handle.reset();
                return;
            }
        }
        ReadDriveParameters(program);
        program.state.TapeDescription = ReadTapeDescription(program).bytes();
        const TTapeDescription now(program.state.TapeDescription);
        if (now.TapeNumber() == expected && now.SetDate() == setDate) break;
        if (limit > 0 && round >= limit) {
            GiveUp(program, handle, expected);
            return;
        }
    }
    WriteProtocolLine(program, TapeEventText(program, expected, "loaded !"));
    WriteProtocolLine(program, kSeparatorLine);
    OpenAfterChange(program, handle);
}

} // namespace reelkeep
