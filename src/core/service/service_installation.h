#pragma once

#include <string>

namespace reelkeep {

// The result of installing or removing the service, with the text for the user.
struct ServiceOutcome {
    bool ok = false;
    std::string message;
};

// The unit file of the service in the user's unit directory.
std::string ServiceUnitPath();

// Writes the unit for the service program at `servicePath` (absolute), has the user's service
// manager reload its units and enables the service, so that it starts with the graphical
// session. Fails with the reason when any step fails; a unit already written stays.
ServiceOutcome InstallServiceUnit(const std::string& servicePath);

// Stops and disables the service, removes its unit and has the manager reload its units.
// Fails when the service is not installed, still runs after the stop, or its unit cannot be
// removed. Without a reachable manager nothing runs and the unit is removed all the same.
ServiceOutcome UninstallServiceUnit();

} // namespace reelkeep
