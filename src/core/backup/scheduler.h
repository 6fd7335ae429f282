#pragma once

#include "shell/program.h"

namespace reelkeep {

// The minute tick of Timer1: at the set hour and minute on a ticked weekday it rewinds the
// tape and starts the backup run. While a backup runs it does nothing; while another run or
// tape command holds the drive it writes a protocol line and leaves that minute's start out.
void RunSchedulerTick(Program& program);

// The starts of the first tick after program start: a job named on the command line with
// "start" (any letter case) as the second argument, else "Begin with  Backupprocedure at
// Start". `commandLineJobLoaded` says whether the first argument named a job file that was
// loaded.
void StartBackupAtStart(Program& program, bool commandLineJobLoaded);

} // namespace reelkeep
