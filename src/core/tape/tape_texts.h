#pragma once

#include "shell/host.h"
#include "tape/tape_device.h"

#include <string>

namespace reelkeep {

// Status-line text of the rewind and erase routines; empty for success and unlisted codes.
std::string TapeErrorText(TapeCode code);
// Text of the result box of the tape commands ("OK", ..., "Unbekannter Fehler. " + code).
std::string TapeResultText(TapeCode code);
// Shows TapeResultText in a plain message box.
void ShowTapeResult(Host& host, TapeCode code);
// The system's text for a failed tape call, as the error box shows it.
std::string TapeSystemText(TapeCode code);

} // namespace reelkeep
