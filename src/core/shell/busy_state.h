#pragma once

#include "shell/program.h"

#include <span>
#include <string_view>

namespace reelkeep {

// The controls of the main window that a run disables, by name.
std::span<const std::string_view> ListControls();
std::span<const std::string_view> JobControls();
std::span<const std::string_view> CancelButtons();

void LockLists(Program& program);
void UnlockLists(Program& program);
void EnterBusyState(Program& program);
void LeaveBusyState(Program& program);

// Click on any of the three "Cancel" buttons: asks, and on Yes sets CancelFlag.
void AskToCancelRun(Program& program);

} // namespace reelkeep
