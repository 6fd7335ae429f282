#pragma once

#include "shell/program.h"

namespace reelkeep {

// Has the media catalog mark a set gone when Format, Delete or the zero fill destroys the tape
// that holds it, so history no longer points at that tape. Installed once per program.
void MarkErasedSetsGone(Program& program);

} // namespace reelkeep
