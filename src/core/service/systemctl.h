#pragma once

#include "service/process_run.h"

#include <chrono>
#include <string>
#include <vector>

namespace reelkeep {

// Every request to the user's service manager goes through one program: "systemctl", or the
// program named by the environment variable REELKEEP_SYSTEMCTL (tests put a stand-in there).
inline constexpr const char* kSystemctlVariable = "REELKEEP_SYSTEMCTL";
std::string SystemctlProgram();

// A bound for one request, so that a manager that does not answer never hangs the caller.
inline constexpr std::chrono::milliseconds kSystemctlCallBound{15000};

// Runs "systemctl --user <arguments>" and waits for it, at most `bound`.
ProcessRun RunSystemctl(const std::vector<std::string>& arguments,
                        std::chrono::milliseconds bound = kSystemctlCallBound);

// Why a request failed, for the user: the command and what the manager said, or that it
// could not be started or did not answer in time.
std::string SystemctlFailure(const std::vector<std::string>& arguments, const ProcessRun& run,
                             std::chrono::milliseconds bound = kSystemctlCallBound);

// "30 seconds", or "500 milliseconds" for a bound below whole seconds.
std::string BoundText(std::chrono::milliseconds bound);

} // namespace reelkeep
