#pragma once

#include "tape/tape_device.h"
#include "tape/tape_position.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace reelkeep {

// A tape block and one spare byte that is never written to tape.
using TapeBlockBuffer = std::array<std::uint8_t, kTapeBlockSize + 1>;

// One stored record of a tape set as its catalog lists it: the name and the stream position
// right behind its data (block numbers restart on every tape).
struct StoredRecordEnd {
    std::string Name;
    TTapePosition End;
};

// The tape layer's program-wide state: values derived from the drive, the block buffers and
// the last failure of a tape call.
struct TapeState {
    // The block stream changes tape when its block counter reaches this; never when <= 0.
    std::int64_t BlockLimit = 0;
    std::uint32_t BlockPositionMethod = kAbsoluteBlock;
    std::uint32_t PositionType = kAbsolutePosition;

    // The block being filled or read by the stream; also a scratch area for tape commands.
    TapeBlockBuffer BlockBuffer{};
    // Single blocks outside the stream: the tape description, the tape-full block.
    TapeBlockBuffer ScratchBlock{};

    // Where the block stream stands (see block_stream.h for the reading and writing meaning).
    TTapePosition StreamPosition;
    // The header read last had its packed flag set (UnpackWorkFile looks at it).
    bool LastRecordPacked = false;

    // Block 0 holds the description as a file record; the data stream starts in block 0.
    bool HeaderFileTape = false;

    // The code of the last failed tape call, reported by the error box.
    TapeCode LastError = kTapeOk;

    // No operator answers (--yes, a scheduled run): a request for a tape that is not in the
    // magazine ends after one round instead of asking for ever.
    bool Unattended = false;

    // The records of the set whose catalog was loaded last, in tape order, and that set's
    // date; a restore of the same set seeks to what it selects. Empty when none is loaded.
    std::vector<StoredRecordEnd> LoadedRecords;
    double LoadedSetDate = 0.0;
};

} // namespace reelkeep
