#pragma once

#include "shell/host.h"

#include <string>

namespace reelkeep {

// Starts a command line without waiting; a failure shows the launcher's warning in a box.
bool RunExternalJob(Host& host, const std::string& commandLine);

} // namespace reelkeep
