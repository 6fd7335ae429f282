/*
 * Opens, checks, positions and closes the tape drive, and turns the drive's answers into the
 * TapeState values that block reading and writing depend on. OpenTapeDevice opens silently, while
 * OpenTape adds a check of the medium and an error box. The commands for parameters, block size,
 * rewind and erase take a handle of their own and give it up through CloseTape, so no handle
 * outlives a command. A failed open leaves its code in tape.LastError, which OpenTape then shows.
 */
#include "tape/drive_access.h"

#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/tape_state.h"
#include "tape/tape_texts.h"

namespace reelkeep {
namespace {

// More data and a changed medium still count as an answer: OpenTape keeps the handle and
// ReadDriveParameters keeps the media values.
bool IsUsableMediaResult(TapeCode code) {
    return code == kTapeOk || code == kTapeMoreData || code == kTapeMediaChanged;
}

// Said once in the protocol for each reason, not at every tape change.
void NoteUnknownCapacity(Program& program, const MediaParameters& media) {
    if (media.Capacity > 0 || media.CapacityUnknownReason.empty()) return;
    const std::string note = UnknownCapacityText(media.CapacityUnknownReason);
    // Just the latest note is remembered, so a reason that comes back after a different one is
    // written again.
    if (note == program.tape.CapacityNoteWritten) return;
    program.tape.CapacityNoteWritten = note;
    WriteProtocolLine(program, note);
}

} // namespace

std::string UnknownCapacityText(const std::string& reason) {
    return "The drive reports no tape capacity (" + reason +
           "); tapes are changed at the drive's early warning.";
}

std::string TapeDevicePath(ProgramState& state) {
    return ResolveTapeDevicePath(state.TapeDevicePath, state.ProgramDir);
}

TapeHandle OpenTapeDevice(ProgramState& state, TapeState& tape) {
    const std::string path = TapeDevicePath(state);
    MakeOwnDriveOnFirstUse(path, state.ProgramDir);
    TapeCode error = kTapeOk;
    TapeHandle handle = OpenTapeDeviceAt(path, error, tape.DriveSystem);
    // LastError changes on failure alone; after a successful open it may still hold an older code.
    if (!handle) tape.LastError = error;
    return handle;
}

void ShowTapeErrorBox(Program& program, TapeCode code) {
    program.tape.LastError = code;
    ShowErrorBox(program, TapeSystemText(code));
}

TapeHandle OpenTape(Program& program) {
    TapeHandle handle = OpenTapeDevice(program.state, program.tape);
    PumpMessages(program.host, 1);
    // Without a handle the media query fails with the open's error.
    TapeCode code = program.tape.LastError;
    if (handle) {
        MediaParameters media;
        code = handle->GetMediaParameters(media);
        if (IsUsableMediaResult(code)) return handle;
    }
    ShowTapeErrorBox(program, code);
    // Also reached with a null handle, for which SettleDrive does not wait and the reset does
    // nothing.
    CloseTape(program.clock, handle, 10);
    return nullptr;
}

void SettleDrive(Clock& clock, const TapeDevice* handle, int ms) {
    if (handle != nullptr && handle->HasMechanics()) clock.SleepMs(ms);
}

void CloseTape(Clock& clock, TapeHandle& handle, int ms) {
    SettleDrive(clock, handle.get(), ms);
    handle.reset();
}

void DeriveDriveValues(TapeState& tape, const DriveParameters& drive,
                       const MediaParameters& media) {
    // The division drops a partial block and ten blocks are held back: 3276800 usable bytes make
    // 100 blocks and a limit of 90. Zeroed media values give -10, and block_stream.cpp takes a
    // limit of 0 or less as unknown, changing tape at the early warning instead.
    tape.BlockLimit = (media.Capacity - media.CapacityReserve) / kTapeBlockSize - 10;
    // Seek method and position type are chosen as a pair, so that block numbers read back and
    // block numbers sought are of the same kind. Zeroed drive values select the absolute pair.
    const bool partitioned = drive.MaximumPartitionCount >= 2;
    tape.BlockPositionMethod = partitioned ? kLogicalBlock : kAbsoluteBlock;
    tape.PositionType = partitioned ? kLogicalPosition : kAbsolutePosition;
}

void ReadDriveParameters(Program& program) {
    TapeState& tape = program.tape;
    TapeHandle handle = OpenTape(program);
    PumpMessages(program.host, 10);
    DriveParameters drive;
    for (int i = 0; i < 3; ++i) {
        // The last of the three passes decides: if it fails, the values are zeroed even when an
        // earlier pass succeeded.
        if (!handle || handle->GetDriveParameters(drive) != kTapeOk) drive = DriveParameters{};
        PumpMessages(program.host, 10);
    }
    MediaParameters media;
    if (!handle || !IsUsableMediaResult(handle->GetMediaParameters(media)))
        media = MediaParameters{};
    PumpMessages(program.host, 10);

    DeriveDriveValues(tape, drive, media);
    NoteUnknownCapacity(program, media);

    // SetTapeBlockSize opens the drive itself, so this handle is given up first.
    CloseTape(program.clock, handle, 1);
    SetTapeBlockSize(program);
}

void SetTapeBlockSize(Program& program) {
    BusyCursorScope busy(program.host);
    TapeHandle handle = OpenTape(program);
    if (handle) {
        TapeCode code = handle->SetMediaBlockSize(kTapeBlockSize);
        if (code != kTapeOk) ShowTapeErrorBox(program, code);
    }
    CloseTape(program.clock, handle, 1);
}

std::string RewindTapeDevice(Program& program) {
    std::string result = "Rewind Ok";
    TapeHandle handle = OpenTapeDevice(program.state, program.tape);
    if (!handle) return kNoTapeDriveText;
    SettleDrive(program.clock, handle.get(), 100);
    TapeCode code = handle->Rewind();
    PumpAllMessages(program.host);
    CloseTape(program.clock, handle, 10);
    // An empty text means the code is no error, and the preset "Rewind Ok" stands.
    if (std::string text = TapeErrorText(code); !text.empty()) result = text;
    return result;
}

bool RewindTape(Program& program) {
    program.host.SetText(Shown::StatusLine, "Rewind Tape ");
    const std::string result = RewindTapeDevice(program);
    // Success is recognised by this exact text, so it must match the one RewindTapeDevice returns.
    if (result == "Rewind Ok") {
        program.host.SetText(Shown::StatusLine, "Tape : At First pos");
        return true;
    }
    program.host.SetText(Shown::StatusLine, result);
    return false;
}

std::string EraseTapeDevice(Program& program) {
    std::string result = "Erase Ok";
    TapeHandle handle = OpenTapeDevice(program.state, program.tape);
    if (!handle) return kNoTapeDriveText;
    TapeCode code = handle->EraseShort();
    PumpAllMessages(program.host);
    if (std::string text = TapeErrorText(code); !text.empty()) result = text;
    CloseTape(program.clock, handle, 10);
    return result;
}

std::int64_t TapeBlockOf(const TapeState& tape, TapeDevice* handle) {
    std::int64_t block = 0;
    // A failed query looks the same as standing at block 0; callers cannot tell them apart by the
    // result.
    if (handle == nullptr || handle->GetPosition(tape.PositionType, block) != kTapeOk) block = 0;
    return block;
}

std::string TapeAtBlockText(std::int64_t block) {
    return "Tape at pos: " + std::to_string(block);
}

std::int64_t GetTapeBlock(Host& host, TapeState& tape, TapeDevice* handle) {
    const std::int64_t block = TapeBlockOf(tape, handle);
    host.SetText(Shown::StatusLine, TapeAtBlockText(block));
    return block;
}

} // namespace reelkeep
