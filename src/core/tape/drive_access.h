#pragma once

#include "shell/program.h"
#include "tape/tape_device.h"
#include "tape/tape_state.h"

#include <cstdint>
#include <string>

namespace reelkeep {

inline const std::string kNoTapeDriveText =
    "Unable to find tape drive on system or tape drive in use";

// The drive this program uses (see ResolveTapeDevicePath).
std::string TapeDevicePath(ProgramState& state);

// Opens the drive; null when it does not open (tape.LastError says why). Shows nothing.
TapeHandle OpenTapeDevice(ProgramState& state, TapeState& tape);
// Opens the drive and checks the medium; a failure shows the error box and gives null.
TapeHandle OpenTape(Program& program);
// Sleeps `ms`, then closes the handle (a null handle is ignored).
void CloseTape(Clock& clock, TapeHandle& handle, int ms);
// Gives a drive with mechanics `ms` to settle; the virtual drive and no drive wait nothing.
void SettleDrive(Clock& clock, const TapeDevice* handle, int ms);

// What the protocol and Tape Info say when the drive reports no capacity, and why.
std::string UnknownCapacityText(const std::string& reason);

// BlockLimit, BlockPositionMethod and PositionType from the drive's answers (zeroed when a
// query failed).
void DeriveDriveValues(TapeState& tape, const DriveParameters& drive, const MediaParameters& media);
// Derives BlockLimit, BlockPositionMethod and PositionType from the drive, then sets the
// block size.
void ReadDriveParameters(Program& program);
// Sets the medium's block size to 32768 ("Set Tape Parameters").
void SetTapeBlockSize(Program& program);

// "Rewind Ok", a tape error text or kNoTapeDriveText.
std::string RewindTapeDevice(Program& program);
// Rewinds and reports in the status line; true when the tape stands at block 0.
bool RewindTape(Program& program);
// Short erase from the current position: "Erase Ok", an error text or kNoTapeDriveText.
std::string EraseTapeDevice(Program& program);

// The position as PositionType gives it, shown in the status line; 0 when the query fails.
std::int64_t GetTapeBlock(Host& host, TapeState& tape, TapeDevice* handle);
// The same without showing it, and the status line's text for it.
std::int64_t TapeBlockOf(const TapeState& tape, TapeDevice* handle);
std::string TapeAtBlockText(std::int64_t block);

// Records a failed tape call as the last error and shows the error box for it.
void ShowTapeErrorBox(Program& program, TapeCode code);

} // namespace reelkeep
