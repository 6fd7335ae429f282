#pragma once

#include <chrono>
#include <string>

namespace reelkeep {

// How long starting or stopping the service may take before the caller gives up.
inline constexpr std::chrono::milliseconds kServiceWaitBound{30000};

// The end of a start or stop: whether the service reached the wanted state, the last state
// the manager reported (empty when none was read) and, when not reached, why.
struct ServiceWait {
    bool reached = false;
    std::string state;
    std::string reason;
};

// Asks the user's service manager to start the service and waits, at most `bound`, until it
// reports it running ("active").
ServiceWait StartServiceAndWait(const std::string& unit,
                                std::chrono::milliseconds bound = kServiceWaitBound);

// The same for stopping: reached when the manager reports it stopped ("inactive" or
// "failed").
ServiceWait StopServiceAndWait(const std::string& unit,
                               std::chrono::milliseconds bound = kServiceWaitBound);

// The state the manager reports for the unit ("active", "inactive", ...), or empty with
// `reason` set when it could not be asked.
std::string QueryServiceState(const std::string& unit, std::chrono::milliseconds bound,
                              std::string& reason);

} // namespace reelkeep
