#pragma once

#include "common/launcher.h"
#include "service/service_control.h"

#include <chrono>
#include <string>

namespace reelkeep {

class Program;

inline constexpr const char* kServiceProgram = "ReelkeepService2005";

// Where the service program lies and how long its commands may take.
struct ServiceCommandSetup {
    std::string programDir = ExecutableDir();
    // The install and uninstall commands each ask the manager twice or three times.
    std::chrono::milliseconds installerBound{60000};
    std::chrono::milliseconds serviceBound = kServiceWaitBound;
};

// Installs the service with "ReelkeepService2005 /install /silent", waits for that to end and
// then starts the service and waits for it to run; says whether it was started. A failure
// writes its reason to the protocol.
bool InstallAndStartService(Program& program, const ServiceCommandSetup& setup = {});

// Stops the service (its result is not shown) and removes it with
// "ReelkeepService2005 /uninstall", showing what that reports. Says whether it was removed.
bool StopAndDeleteService(Program& program, const ServiceCommandSetup& setup = {});

// Lines that describe the service: its unit file and what the manager reports. `running` is
// set when the manager reports it active.
std::string ServiceStatusText(bool& running);

} // namespace reelkeep
