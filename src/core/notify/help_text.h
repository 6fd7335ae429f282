#pragma once

#include "shell/program.h"

#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

inline const std::string kHelpFileName = "RK-readme.txt";

// The help file beside the executable: `executableDir` as the system reports it, not altered.
std::string HelpFilePath(const std::string& executableDir);

// The help file's lines, read once at start. When it cannot be read the protocol says why and
// nothing is given: the help window keeps its own text and the start goes on without a box
// that would hold up an unattended start.
std::optional<std::vector<std::string>> LoadHelpText(Program& program, const std::string& path);

} // namespace reelkeep
