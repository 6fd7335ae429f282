#pragma once

#include "cli/commands.h"

#include <string>
#include <vector>

namespace reelkeep::cli {

// "reelkeep restore --as-of DATE PATH...": every selected file as it was at DATE, from
// whichever sets of the media catalog hold that version.
bool RestoreAsOfDate(Context& context, const std::string& date,
                     const std::vector<std::string>& entries);

} // namespace reelkeep::cli
