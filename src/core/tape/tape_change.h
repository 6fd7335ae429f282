#pragma once

#include "shell/program.h"
#include "tape/file_record.h"
#include "tape/tape_description.h"
#include "tape/tape_device.h"

#include <string>

namespace reelkeep {

// The writer's change to the next tape of the set: writes the tape-full block, unloads, asks
// for the next tape, writes its description and goes on in its block 1. A tape of the set
// being written is refused and asked for again, so the set is never overwritten by itself.
// Without a new handle CancelFlag is set. `tapeFullWritten`: the caller already wrote the
// tape-full block.
void ChangeTapeOnWrite(Program& program, TapeHandle& handle, bool tapeFullWritten = false);

// The writer's change when the drive refused a block at its early warning (on the open
// `handle`): the tape-full block goes into the grace the drive gives for it, then the change
// as above. True when the
// next tape is open in block 1, where the caller writes the refused block again; false, with
// the error box shown, when the tape-full block could not be written (the physical end) or the
// change failed.
bool ChangeTapeAtEarlyWarning(Program& program, TapeHandle& handle);

// The tape-full block begins with the end marker layout pointing nowhere (offset 0, block 0).
inline constexpr std::size_t kTapeFullMarkerSize = kEndMarkerSize;
bool IsTapeFullMarker(const std::uint8_t* block);

// The reader's change: asks until the next tape of the same set is inserted, then goes on in
// its block 1.
void ChangeTapeOnRead(Program& program, TapeHandle& handle);

// The kEndMarkerSize bytes of an end marker.
void BuildEndMarker(std::uint8_t* out, std::uint32_t fillOffset, std::int64_t block);

// Asks the operator for a tape. False when the operator cancelled (the host answered Cancel,
// or a cancel came in while the question was open): CancelFlag is then set and the protocol
// says which request was cancelled, so the run ends with its closing steps.
bool AskForTape(Program& program, const std::string& text);

// Writes "Overwritten: ..." naming the tape set `old` belonged to, when it holds one.
void ReportOverwrittenTape(Program& program, const TTapeDescription& old);

// How many times an unattended run asks for a tape before it gives up: one round of the
// magazine. 0 means no limit (an operator answers).
int TapeRequestLimit(Program& program);

} // namespace reelkeep
