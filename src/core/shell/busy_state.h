#pragma once

#include "shell/program.h"

#include <span>

namespace reelkeep {

// What a run disables (the lists and the job), and the "Cancel" buttons it shows.
std::span<const Shown> ListControls();
std::span<const Shown> JobControls();
std::span<const Shown> CancelButtons();

void LockLists(Program& program);
void UnlockLists(Program& program);
void EnterBusyState(Program& program);
void LeaveBusyState(Program& program);

// Click on any of the three "Cancel" buttons: asks, and on Yes sets CancelFlag.
void AskToCancelRun(Program& program);

} // namespace reelkeep
