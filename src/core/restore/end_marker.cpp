#include "restore/end_marker.h"

#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/program_stream.h"
#include "tape/tape_change.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace reelkeep {

bool WriteEndMarker(Program& program, TapeHandle& handle, const TTapePosition& catalogPosition) {
    ProgramStream stream(program);
    TapeState& tape = program.tape;
    std::array<std::uint8_t, kEndMarkerSize> marker;
    BuildEndMarker(marker.data(), catalogPosition.FillOffset, catalogPosition.BlockNumber);
    const bool fits = tape.StreamPosition.FillOffset + kEndMarkerSize <= kTapeBlockSize;
    WriteBlockStream(stream, handle, marker.data(), kEndMarkerSize);
    if (!fits) WriteBlockStream(stream, handle, marker.data(), kEndMarkerSize);
    // Leftovers of earlier blocks behind the marker could hold file bytes that read like a
    // marker to the search of the last block; they go.
    const std::uint32_t end = tape.StreamPosition.FillOffset;
    std::fill(tape.BlockBuffer.begin() + end, tape.BlockBuffer.begin() + kTapeBlockSize, 0);
    if (handle) {
        TapeCode code = handle->WriteBlock(tape.BlockBuffer.data());
        // Refused at the drive's early warning: the last block goes into the grace the drive
        // gives for a trailer.
        if (code == kTapeEndOfMedia) code = handle->WriteBlock(tape.BlockBuffer.data());
        if (code == kTapeOk) code = handle->FlushWrites();
        if (code != kTapeOk) {
            ShowTapeErrorBox(program, code);
            std::remove(program.state.ZipPath.c_str());
            return false;
        }
    }
    std::remove(program.state.CatalogPath.c_str());
    std::remove(program.state.ZipPath.c_str());
    return true;
}

} // namespace reelkeep
