#include "tape/block_stream.h"

#include "common/errors.h"
#include "shell/busy_cursor.h"
#include "tape/drive_access.h"
#include "tape/tape_change.h"
#include "tape/tape_state.h"

#include <charconv>
#include <cstring>

namespace reelkeep {
namespace {

constexpr std::uint32_t kBlock = kTapeBlockSize;

bool ShouldChangeTape(const TapeState& tape) {
    return tape.BlockLimit > 0 && tape.StreamPosition.BlockNumber >= tape.BlockLimit;
}

// Writes BlockBuffer as the block being filled and moves on to the next one.
void WriteFullBlock(Program& program, TapeHandle& handle) {
    TapeState& tape = program.tape;
    // Without a handle a tape change already failed and reported it; the run is cancelled.
    const TapeCode code = handle ? handle->WriteBlock(tape.BlockBuffer.data()) : kTapeNotReady;
    // The first failure reports and cancels the run; the rest of the file being written (a
    // tape past its end refuses every block) adds no box per block.
    if (code != kTapeOk && handle) {
        if (program.state.CancelFlag)
            tape.LastError = code;
        else
            ShowTapeErrorBox(program, code);
    }
    tape.StreamPosition.BlockNumber += 1;
    if (ShouldChangeTape(tape)) ChangeTapeOnWrite(program, handle);
}

// Reads the next block into BlockBuffer; false at the end of the recorded data.
bool ReadNextBlock(Program& program, TapeHandle& handle) {
    TapeState& tape = program.tape;
    bool ok = true;
    const TapeCode code = handle ? handle->ReadBlock(tape.BlockBuffer.data()) : kTapeNotReady;
    if (code == kTapeNoData) {
        ok = false;
        tape.LastError = code;
    } else if (code != kTapeOk) {
        ok = false;
        if (handle) ShowTapeErrorBox(program, code);
    }
    tape.StreamPosition.BlockNumber += 1;
    if (ShouldChangeTape(tape)) ChangeTapeOnRead(program, handle);
    return ok;
}

} // namespace

void WriteBlockStream(Program& program, TapeHandle& handle, const std::uint8_t* bytes,
                      std::uint32_t count) {
    TapeState& tape = program.tape;
    const std::uint32_t p = tape.StreamPosition.FillOffset;
    if (p + count <= kBlock) {
        std::memcpy(tape.BlockBuffer.data() + p, bytes, count);
        tape.StreamPosition.FillOffset = p + count;
        return;
    }
    const std::uint32_t first = kBlock - p;
    std::memcpy(tape.BlockBuffer.data() + p, bytes, first);
    WriteFullBlock(program, handle);
    std::memcpy(tape.BlockBuffer.data(), bytes + first, count - first);
    tape.StreamPosition.FillOffset = count - first;
}

bool ReadBlockStream(Program& program, TapeHandle& handle, std::uint8_t* destination,
                     std::uint32_t count) {
    TapeState& tape = program.tape;
    const std::uint32_t p = tape.StreamPosition.FillOffset;
    if (p + count <= kBlock) {
        std::memcpy(destination, tape.BlockBuffer.data() + p, count);
        tape.StreamPosition.FillOffset = p + count;
        return true;
    }
    const std::uint32_t first = kBlock - p;
    std::memcpy(destination, tape.BlockBuffer.data() + p, first);
    const bool ok = ReadNextBlock(program, handle);
    std::memcpy(destination + first, tape.BlockBuffer.data(), count - first);
    tape.StreamPosition.FillOffset = count - first;
    return ok;
}

void MoveToBlock(Program& program, const std::string& text) {
    TapeHandle handle = OpenTape(program);
    if (!handle) return;
    program.host.SetText("StatusLine", "Move Tape to Block " + text);
    PumpMessages(program, 1);
    std::int32_t block = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), block);
    if (error != std::errc() || end != text.data() + text.size() || block < 0) {
        CloseTape(program, handle, 10);
        throw RunError("'" + text + "' is not a valid block number");
    }
    handle->SeekBlock(program.tape.BlockPositionMethod, block); // result ignored, as the read
                                                                // that follows reports
    CloseTape(program, handle, 10);
}

void BeginWriteStream(Program& program) {
    MoveToBlock(program, "1");
    program.tape.StreamPosition.BlockNumber = 1;
    program.tape.StreamPosition.FillOffset = 0;
}

TapeHandle BeginReadFromStart(Program& program) {
    TapeState& tape = program.tape;
    RewindTape(program);
    if (!tape.HeaderFileTape) MoveToBlock(program, "1");
    TapeHandle handle = OpenTape(program);
    if (!handle) return handle;
    const TapeCode code = handle->ReadBlock(tape.BlockBuffer.data());
    tape.StreamPosition.FillOffset = 0;
    tape.StreamPosition.BlockNumber = GetTapeBlock(program, handle.get());
    if (code != kTapeOk) {
        // Nothing readable at the start: the first request goes to the drive again and
        // reports what it finds there (normally the end of the data).
        tape.StreamPosition.FillOffset = kBlock;
        if (code != kTapeNoData) ShowTapeErrorBox(program, code);
    }
    return handle;
}

TapeHandle BeginReadAtPosition(Program& program, const TTapePosition& position,
                               TapeCode* failure) {
    TapeState& tape = program.tape;
    tape.StreamPosition = position;
    TapeHandle handle = OpenTape(program);
    if (!handle) return handle;
    TapeCode code = handle->SeekBlock(tape.BlockPositionMethod, position.BlockNumber);
    if (code == kTapeOk) code = handle->ReadBlock(tape.BlockBuffer.data());
    if (code != kTapeOk) {
        if (failure)
            *failure = code;
        else
            ShowTapeErrorBox(program, code);
        return handle;
    }
    tape.StreamPosition.BlockNumber = position.BlockNumber + 1;
    if (ShouldChangeTape(tape)) ChangeTapeOnRead(program, handle);
    return handle;
}

} // namespace reelkeep
