#pragma once

#include "shell/program.h"
#include "shell/run_outcome.h"

#include <optional>
#include <string>

namespace reelkeep {

// "Start Backup": the backup run from the command before it to the follow-up actions. Refused
// with a message while another run or tape command holds the drive, and when the include
// list is empty. Finished when the run ended without a cancel or an error (and its verify found
// every file), with the files it meant to save and did not as not done.
RunOutcome StartBackupRun(Program& program);

// A "Wait Time :" text as whole seconds that fit 32-bit milliseconds; nothing otherwise.
std::optional<int> ParseWaitTime(const std::string& text);

// The include line of a whole disk ("harddisk " and a digit).
bool IsDiskLine(const std::string& line);

} // namespace reelkeep
