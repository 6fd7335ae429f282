#pragma once

#include "shell/host.h"
#include "shell/program_state.h"

#include <span>

namespace reelkeep {

// What a run disables (the lists and the job), and the "Cancel" buttons it shows.
std::span<const Shown> ListControls();
std::span<const Shown> JobControls();
std::span<const Shown> CancelButtons();

void LockLists(Host& host);
void UnlockLists(Host& host);
void EnterBusyState(Host& host);
void LeaveBusyState(Host& host);

// Click on any of the three "Cancel" buttons: asks, and on Yes sets CancelFlag.
void AskToCancelRun(Host& host, ProgramState& state);

} // namespace reelkeep
