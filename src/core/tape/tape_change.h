#pragma once

#include "shell/program.h"
#include "tape/file_record.h"
#include "tape/tape_description.h"
#include "tape/tape_device.h"
#include "tape/tape_request.h"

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

// A request for tape `number` of the set from `setDate`, which the loader brings where it can,
// with the drive ejected before the operator is asked; the caller adds the judge.
TapeRequest RequestForTapeOfSet(Program& program, int number, double setDate,
                                const std::string& prompt);

// Writes "Overwritten: ..." naming the tape set `old` belonged to, when it holds one.
void ReportOverwrittenTape(Program& program, const TTapeDescription& old);

} // namespace reelkeep
