#pragma once

#include "service/keep_alive.h"

#include <ostream>
#include <string>
#include <vector>

namespace reelkeep {

// What the service program was asked to do by its command line.
enum class ServiceAction { KeepAlive, Install, Uninstall, Help, Invalid };

struct ServiceArguments {
    ServiceAction action = ServiceAction::KeepAlive;
    bool silent = false;
    std::string invalid; // the argument that was not understood
};

// "/install", "/uninstall" and "/silent" (any letter case) or "--install", "--uninstall" and
// "--silent"; no arguments run the keep-alive loop.
ServiceArguments ParseServiceArguments(const std::vector<std::string>& arguments);

// Installs or removes the service of the program at `servicePath`. The outcome goes to `out`
// unless silent; a failure always goes to `err`. Returns the exit status (0 on success).
int RunServiceInstallation(const ServiceArguments& arguments, const std::string& servicePath,
                           std::ostream& out, std::ostream& err);

// The keep-alive settings of the service in `programDir`; REELKEEP_SERVICE_INTERVAL_MS sets
// the interval in milliseconds.
inline constexpr const char* kServiceIntervalVariable = "REELKEEP_SERVICE_INTERVAL_MS";
KeepAliveSettings ServiceKeepAliveSettings(const std::string& programDir);

// The usage text of the service program.
std::string ServiceUsage();

} // namespace reelkeep
