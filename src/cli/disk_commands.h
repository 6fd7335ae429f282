#pragma once

#include "cli/commands.h"

#include <optional>
#include <string>

namespace reelkeep::cli {

// A disk named on the command line: a disk number, or a device path (or a link to one) of a
// whole disk the disk list knows. Anything else is refused on standard error with the usage
// status.
std::optional<int> ResolveDiskArgument(Context& context, const std::string& disk);

// "reelkeep disk restore --disk DISK" and "reelkeep restore --disk DISK": writes the image on
// the inserted tape onto the disk.
bool RestoreDiskFromTape(Context& context, const std::string& disk);

} // namespace reelkeep::cli
