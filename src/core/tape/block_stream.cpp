#include "tape/block_stream.h"

#include "common/errors.h"
#include "shell/busy_cursor.h"
#include "tape/drive_access.h"
#include "tape/tape_change.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace reelkeep {
namespace {

constexpr std::uint32_t kBlock = kTapeBlockSize;

bool ShouldChangeTape(const TapeState& tape) {
    return tape.BlockLimit > 0 && tape.StreamPosition.BlockNumber >= tape.BlockLimit;
}

// Writes BlockBuffer as the block being filled and moves on to the next one.
void WriteFullBlock(TapeStream& stream, TapeHandle& handle) {
    TapeState& tape = stream.tape;
    // Without a handle a tape change already failed and reported it; the run is cancelled.
    const TapeCode code = handle ? handle->WriteBlock(tape.BlockBuffer.data()) : kTapeNotReady;
    if (code == kTapeEndOfMedia && handle && tape.StreamPosition.BlockNumber > 1 &&
        !(stream.Cancelled() && tape.LastError == kTapeEndOfMedia)) {
        // The drive's early warning: the tape is full before BlockLimit (or none is known).
        // The refused block goes again as block 1 of the next tape, also in a cancelled run
        // (the rest of the file and the catalog still follow). A tape that warns at its first
        // data block takes nothing, and after the physical end was reported nothing more goes.
        if (stream.ChangeTapeAtEarlyWarning(handle)) WriteFullBlock(stream, handle);
        return;
    }
    if (code != kTapeOk) {
        // The block is not on tape: what follows would stand one block early and every later
        // record would read shifted. The first failure reports and cancels the run.
        tape.WriteFailed = true;
        if (handle && !stream.Cancelled())
            stream.ReportTapeFailure(code);
        else
            tape.LastError = code;
        return;
    }
    tape.StreamPosition.BlockNumber += 1;
    if (ShouldChangeTape(tape)) stream.ChangeTapeOnWrite(handle);
}

// The drive stands behind the last block of its tape: nothing but the end of the data or a
// filemark follows. Otherwise it is put back where the stream stands.
bool AtEndOfTape(TapeState& tape, TapeDevice& handle) {
    const TapeCode next = handle.ReadBlock(tape.ScratchBlock.data());
    if (next == kTapeNoData || next == kTapeFilemark || next == kTapeEndOfMedia) return true;
    handle.SeekBlock(tape.BlockPositionMethod, tape.StreamPosition.BlockNumber);
    return false;
}

// The next block is a tape-full block: it begins with the marker and ends its tape. Else the
// drive is put back where the stream stands: the block holds more of the stream, or the data
// end here with the set.
bool TapeFullBlockFollows(TapeState& tape, TapeDevice& handle) {
    const TapeCode code = handle.ReadBlock(tape.ScratchBlock.data());
    if (code == kTapeOk && IsTapeFullMarker(tape.ScratchBlock.data()) && AtEndOfTape(tape, handle))
        return true;
    handle.SeekBlock(tape.BlockPositionMethod, tape.StreamPosition.BlockNumber);
    return false;
}

// A reader changes tape where the writer did: at BlockLimit when the tape-full block stands
// there, and at a tape-full block the writer left at the drive's early warning. A set written
// past this drive's BlockLimit (at the early warning, or where the drive reported another
// capacity) goes on on the same tape.
bool ReaderChangesTapeHere(TapeState& tape, TapeDevice& handle) {
    return ShouldChangeTape(tape) && TapeFullBlockFollows(tape, handle);
}

// Codes of a block the medium holds but the drive cannot read back; any other failure (no
// medium, a drive that went away) stops the reading.
bool IsDamagedBlock(TapeCode code) {
    return code == kTapeCrcError || code == kTapeReadFault || code == kTapeInvalidBlockLength ||
           code == kTapeMoreData;
}

// So many unreadable blocks in a row mean a drive or tape that reads nothing any more.
constexpr std::int64_t kMostLostBlocksInRow = 4096;

// A reader that goes on past damage takes an unreadable block as zeros and positions the drive
// behind it; the record that holds it is judged damaged by its reader. False when the reading
// has to stop (reported to the run then).
bool PassOverLostBlock(TapeStream& stream, TapeDevice& handle, TapeCode code, std::int64_t block) {
    TapeState& tape = stream.tape;
    static std::int64_t inRow = 0;
    inRow = tape.LastLostBlock == block - 1 ? inRow + 1 : 1;
    if (!tape.ReadPastDamage || !IsDamagedBlock(code) || inRow > kMostLostBlocksInRow) {
        stream.ReportTapeFailure(code);
        return false;
    }
    tape.LastError = code;
    tape.BlockLost = true;
    tape.BufferLost = true;
    tape.LastLostBlock = block;
    ++tape.LostBlocks;
    std::fill(tape.BlockBuffer.begin(), tape.BlockBuffer.begin() + kBlock, 0);
    handle.SeekBlock(tape.BlockPositionMethod, block + 1);
    return true;
}

// Reads the next block into BlockBuffer; false at the end of the recorded data. A block lost
// to damage reads as zeros when the reader goes on past damage.
bool ReadNextBlock(TapeStream& stream, TapeHandle& handle) {
    TapeState& tape = stream.tape;
    bool ok = true;
    TapeCode code = handle ? handle->ReadBlock(tape.BlockBuffer.data()) : kTapeNotReady;
    if (code == kTapeOk) tape.BufferLost = false;
    if (code == kTapeNoData) {
        ok = false;
        tape.LastError = code;
    } else if (code != kTapeOk) {
        ok = handle && PassOverLostBlock(stream, *handle, code, tape.StreamPosition.BlockNumber);
        if (!handle) stream.ReportTapeFailure(code);
        if (ok) code = kTapeOk;
    }
    tape.StreamPosition.BlockNumber += 1;
    if (code == kTapeOk && IsTapeFullMarker(tape.BlockBuffer.data()) &&
        AtEndOfTape(tape, *handle)) {
        // The writer changed tape here at the drive's early warning; the stream goes on in
        // block 1 of the next tape.
        stream.ChangeTapeOnRead(handle);
        return handle && ReadNextBlock(stream, handle);
    }
    if (handle && ReaderChangesTapeHere(tape, *handle)) stream.ChangeTapeOnRead(handle);
    return ok;
}

} // namespace

void WriteBlockStream(TapeStream& stream, TapeHandle& handle, const std::uint8_t* bytes,
                      std::uint32_t count) {
    TapeState& tape = stream.tape;
    if (tape.WriteFailed) return;
    const std::uint32_t p = tape.StreamPosition.FillOffset;
    if (p + count <= kBlock) {
        std::memcpy(tape.BlockBuffer.data() + p, bytes, count);
        tape.StreamPosition.FillOffset = p + count;
        return;
    }
    const std::uint32_t first = kBlock - p;
    std::memcpy(tape.BlockBuffer.data() + p, bytes, first);
    WriteFullBlock(stream, handle);
    if (tape.WriteFailed) return;
    std::memcpy(tape.BlockBuffer.data(), bytes + first, count - first);
    tape.StreamPosition.FillOffset = count - first;
}

bool TakeBlockStream(TapeStream& stream, TapeHandle& handle, std::uint32_t count,
                     const std::function<void(const std::uint8_t*, std::uint32_t)>& take) {
    TapeState& tape = stream.tape;
    const std::uint32_t p = tape.StreamPosition.FillOffset;
    if (p + count <= kBlock) {
        if (count > 0) take(tape.BlockBuffer.data() + p, count);
        tape.StreamPosition.FillOffset = p + count;
        return true;
    }
    const std::uint32_t first = kBlock - p;
    if (first > 0) take(tape.BlockBuffer.data() + p, first);
    const bool ok = ReadNextBlock(stream, handle);
    if (ok) take(tape.BlockBuffer.data(), count - first);
    tape.StreamPosition.FillOffset = count - first;
    return ok;
}

bool ReadBlockStream(TapeStream& stream, TapeHandle& handle, std::uint8_t* destination,
                     std::uint32_t count) {
    return TakeBlockStream(stream, handle, count,
                           [&destination](const std::uint8_t* data, std::uint32_t size) {
                               std::memcpy(destination, data, size);
                               destination += size;
                           });
}

bool SkipBlockStream(TapeStream& stream, TapeHandle& handle, std::uint32_t count) {
    TapeState& tape = stream.tape;
    const std::uint32_t p = tape.StreamPosition.FillOffset;
    if (p + count <= kBlock) {
        tape.StreamPosition.FillOffset = p + count;
        return true;
    }
    // The bytes behind the buffer take `blocks` more blocks; all but the last are passed over
    // by positioning the drive, the last one is read as the stream would read it.
    const std::uint32_t behind = count - (kBlock - p);
    const std::int64_t blocks = (behind + kBlock - 1) / kBlock;
    const std::int64_t from = tape.StreamPosition.BlockNumber;
    const std::int64_t last = from + blocks - 1;
    // No tape change can lie among the passed blocks: the limit is behind them, and a
    // tape-full block written at the early warning ends its tape, so the last block would not
    // read. Either way the blocks are read one by one.
    const bool seekable = blocks > 1 && handle && (tape.BlockLimit <= 0 || last < tape.BlockLimit);
    if (seekable && handle->SeekBlock(tape.BlockPositionMethod, last) == kTapeOk) {
        // The skipped bytes' contents do not matter, so the buffer takes the probe.
        const TapeCode code = handle->ReadBlock(tape.BlockBuffer.data());
        if (code == kTapeOk) tape.BufferLost = false;
        if (code == kTapeOk && !IsTapeFullMarker(tape.BlockBuffer.data())) {
            tape.StreamPosition.BlockNumber = last + 1;
            tape.StreamPosition.FillOffset =
                behind - static_cast<std::uint32_t>(blocks - 1) * kBlock;
            if (ReaderChangesTapeHere(tape, *handle)) stream.ChangeTapeOnRead(handle);
            return true;
        }
    }
    if (seekable) handle->SeekBlock(tape.BlockPositionMethod, from);
    std::uint32_t left = count;
    bool ok = true;
    while (left > 0 && ok && !stream.Cancelled()) {
        const std::uint32_t piece = std::min(left, kBlock);
        ok = ReadBlockStream(stream, handle, tape.ScratchBlock.data(), piece);
        left -= piece;
    }
    return ok;
}

bool FindInStream(TapeStream& stream, TapeHandle& handle, std::uint32_t length,
                  const std::function<bool(const std::uint8_t*)>& accept, std::uint8_t* found) {
    TapeState& tape = stream.tape;
    // The end of one block and the start of the next, for what runs across the boundary.
    std::vector<std::uint8_t> seam(2 * length);
    std::uint32_t from = std::min(tape.StreamPosition.FillOffset, kBlock);
    std::int64_t blocks = 0;
    while (!stream.Cancelled()) {
        const std::uint8_t* block = tape.BlockBuffer.data();
        for (std::uint32_t at = from; at + length <= kBlock; ++at) {
            if (!accept(block + at)) continue;
            std::memcpy(found, block + at, length);
            tape.StreamPosition.FillOffset = at + length;
            return true;
        }
        const std::uint32_t tailStart = std::max(from, kBlock - length + 1);
        const std::uint32_t tail = kBlock - tailStart;
        std::memcpy(seam.data(), block + tailStart, tail);
        const bool wasLost = tape.BlockLost;
        tape.BlockLost = false;
        if (!ReadNextBlock(stream, handle)) return false;
        const bool lost = tape.BlockLost;
        tape.BlockLost = tape.BlockLost || wasLost;
        tape.StreamPosition.FillOffset = 0;
        from = 0;
        if (++blocks % 100 == 0) stream.KeepResponsive(1);
        if (lost) continue; // nothing of a lost block is trusted
        std::memcpy(seam.data() + tail, tape.BlockBuffer.data(), length - 1);
        for (std::uint32_t k = 0; k < tail; ++k) {
            if (!accept(seam.data() + k)) continue;
            std::memcpy(found, seam.data() + k, length);
            tape.StreamPosition.FillOffset = length - (tail - k);
            return true;
        }
    }
    return false;
}

void MoveToBlock(TapeStream& stream, const std::string& text) {
    TapeHandle handle = stream.OpenDrive();
    if (!handle) return;
    stream.ShowStep("Move Tape to Block " + text);
    stream.KeepResponsive(1);
    std::int32_t block = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), block);
    if (error != std::errc() || end != text.data() + text.size() || block < 0) {
        stream.CloseDrive(handle, 10);
        throw RunError("'" + text + "' is not a valid block number");
    }
    // The result is ignored: the read that follows reports.
    handle->SeekBlock(stream.tape.BlockPositionMethod, block);
    stream.CloseDrive(handle, 10);
}

void MarkWriteStream(const TapeStream& stream, StreamMark& mark) {
    const TapeState& tape = stream.tape;
    mark.position = tape.StreamPosition;
    std::memcpy(mark.block.data(), tape.BlockBuffer.data(), tape.StreamPosition.FillOffset);
    mark.tapeNumber = stream.TapeNumber();
}

bool ReturnToMark(TapeStream& stream, TapeHandle& handle, const StreamMark& mark) {
    TapeState& tape = stream.tape;
    if (!handle || stream.TapeNumber() != mark.tapeNumber) return false;
    const TapeCode code = handle->SeekBlock(tape.BlockPositionMethod, mark.position.BlockNumber);
    if (code != kTapeOk) {
        tape.LastError = code;
        return false;
    }
    tape.StreamPosition = mark.position;
    std::memcpy(tape.BlockBuffer.data(), mark.block.data(), mark.position.FillOffset);
    tape.WriteFailed = false;
    return true;
}

ReadPastDamageScope::ReadPastDamageScope(TapeState& tape)
    : tape_(tape), before_(tape.ReadPastDamage) {
    tape.ReadPastDamage = true;
    if (!before_) {
        tape.BlockLost = false;
        tape.LastLostBlock = -1;
        tape.LostBlocks = 0;
    }
}

ReadPastDamageScope::~ReadPastDamageScope() {
    tape_.ReadPastDamage = before_;
}

void BeginWriteStream(TapeStream& stream) {
    stream.tape.WriteFailed = false;
    MoveToBlock(stream, "1");
    stream.tape.StreamPosition.BlockNumber = 1;
    stream.tape.StreamPosition.FillOffset = 0;
}

TapeHandle BeginReadFromStart(TapeStream& stream) {
    TapeState& tape = stream.tape;
    stream.RewindDrive();
    if (!tape.HeaderFileTape) MoveToBlock(stream, "1");
    TapeHandle handle = stream.OpenDrive();
    if (!handle) return handle;
    const TapeCode code = handle->ReadBlock(tape.BlockBuffer.data());
    tape.BufferLost = false;
    tape.StreamPosition.FillOffset = 0;
    tape.StreamPosition.BlockNumber = TapeBlockOf(tape, handle.get());
    stream.ShowStep(TapeAtBlockText(tape.StreamPosition.BlockNumber));
    if (code != kTapeOk) {
        // Nothing readable at the start: the first request goes to the drive again and
        // reports what it finds there (normally the end of the data).
        tape.StreamPosition.FillOffset = kBlock;
        if (code != kTapeNoData &&
            PassOverLostBlock(stream, *handle, code, tape.StreamPosition.BlockNumber)) {
            tape.StreamPosition.FillOffset = 0;
            tape.StreamPosition.BlockNumber += 1;
        }
    }
    tape.ExtensionSeen = false;
    return handle;
}

TapeHandle BeginReadAtPosition(TapeStream& stream, const TTapePosition& position,
                               TapeCode* failure) {
    TapeState& tape = stream.tape;
    tape.StreamPosition = position;
    TapeHandle handle = stream.OpenDrive();
    if (!handle) return handle;
    tape.ExtensionSeen = false;
    TapeCode code = handle->SeekBlock(tape.BlockPositionMethod, position.BlockNumber);
    if (code == kTapeOk) code = handle->ReadBlock(tape.BlockBuffer.data());
    tape.BufferLost = false;
    if (code != kTapeOk && tape.ReadPastDamage && IsDamagedBlock(code) &&
        PassOverLostBlock(stream, *handle, code, position.BlockNumber))
        code = kTapeOk;
    if (code != kTapeOk) {
        if (failure)
            *failure = code;
        else
            stream.ReportTapeFailure(code);
        return handle;
    }
    tape.StreamPosition.BlockNumber = position.BlockNumber + 1;
    if (ReaderChangesTapeHere(tape, *handle)) stream.ChangeTapeOnRead(handle);
    return handle;
}

} // namespace reelkeep
