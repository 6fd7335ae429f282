#pragma once

#include "shell/program.h"

#include <string>

namespace reelkeep {

// The main window's creation steps that are not about widgets: busy state, directories and
// work file paths, leftover work files removed, the log created when missing, drive values.
// Throws RunError when the empty log file cannot be created.
void PrepareProgram(Program& program, const std::string& programDir);

// The first timer tick, about two seconds after the window appears: reads the tape
// description, loads a job named on the command line and may start a backup.
void RunStartupTick(Program& program);

} // namespace reelkeep
