#pragma once

#include "cli/commands.h"

namespace reelkeep::cli {

// "reelkeep restore --disk N": writes the image on the inserted tape onto disk N.
bool RestoreDiskFromTape(Context& context, int number);

} // namespace reelkeep::cli
