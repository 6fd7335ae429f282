#pragma once

#include "shell/program.h"
#include "tape/tape_device.h"

#include <cstdint>
#include <optional>
#include <string>

namespace reelkeep {

// The commands of the "&Tape" menu. Each opens the drive, works, closes it and reports in the
// status line, a message box or the protocol. The return values tell the command line whether
// the command did what it was asked.

// "Tape <number> at <now> <what>", as tape changes and ejects log them.
std::string TapeEventText(Clock& clock, int number, const std::string& what);

// Rewinds and unloads; logs "Tape N at <date> ejected !" or "Tape not ejected !". True when
// the tape was unloaded.
bool EjectTape(Program& program, bool showResult);
TapeCode LoadTapeCommand(Program& program);
TapeCode TensionTapeCommand(Program& program);
TapeCode MoveToEndOfDataCommand(Program& program);
// Asks for a block number ("Goto Block") and moves there; false when cancelled or failed.
bool MoveTapeToBlockCommand(Program& program);
// Moves to the block `text` names, reads it and shows "OK" for each end marker in it. Throws
// RunError when the text is not a non-negative 32-bit decimal number. Gives the number of
// markers found, or nothing when the block could not be read.
std::optional<int> MoveTapeToBlock(Program& program, const std::string& text);
// Shows "Tape at Block: N"; nothing when the drive did not open.
std::optional<std::int64_t> GetTapePositionCommand(Program& program);
// Short erase from where the tape stands; gives the status text ("Erase Ok" on success,
// "Not erased" when the tape holds a backup set and the operator did not answer Yes).
std::string DeleteTapeCommand(Program& program);
// Format: one partition, block size 32768, description "Empty Tape " number 255. A tape that
// holds a backup set is formatted only when the operator answers Yes.
bool FormatTape(Program& program);
// Zero fill: writes zero blocks until the tape refuses one or the run is cancelled. Gives
// the code that ended it (0 when cancelled).
TapeCode ZeroFillTape(Program& program);

} // namespace reelkeep
