#pragma once

#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

// Takes "--tape PATH" or "--tape=PATH" out of `arguments`, leaving the others in their order.
// Nothing when the option is absent; an empty path when it has no value.
std::optional<std::string> TakeTapeOption(std::vector<std::string>& arguments);

// The drive the user named: `option` (--tape) when given, else REELKEEP_TAPE; empty when
// neither names one.
std::string NamedDrive(const std::string& option);

// Why a drive the user named cannot be used: nothing exists at `path`, or it is a directory
// that is no virtual drive (which would only say there is no medium). Empty when it may be
// opened. A mistyped drive must never become a new, empty one that later runs write to.
std::string NamedDriveProblem(const std::string& path);

} // namespace reelkeep
