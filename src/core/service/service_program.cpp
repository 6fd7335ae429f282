/*
 * Turns the service program's command line and environment into decisions: the parsed arguments
 * select an action, and installing or removing is carried out here and reduced to an exit status.
 * The keep-alive loop gets only its settings from here. The functions share no state; the
 * ServiceArguments value is what links parsing to installation.
 */
#include "service/service_program.h"

#include "common/text.h"
#include "service/service_installation.h"

#include <cstdlib>

namespace reelkeep {

ServiceArguments ParseServiceArguments(const std::vector<std::string>& arguments) {
    ServiceArguments parsed;
    bool chosen = false;
    for (const std::string& argument : arguments) {
        // Only the slash forms ignore letter case: /INSTALL is accepted, while --Install is
        // compared as typed and ends as invalid.
        const std::string word = LowerAscii(argument);
        ServiceAction action = ServiceAction::Invalid;
        if (word == "/silent" || argument == "--silent") {
            parsed.silent = true;
            continue;
        }
        if (word == "/install" || argument == "--install")
            action = ServiceAction::Install;
        else if (word == "/uninstall" || argument == "--uninstall")
            action = ServiceAction::Uninstall;
        else if (argument == "--help" || argument == "-h" || word == "/?")
            action = ServiceAction::Help;
        // One action only: "/install /uninstall" is not understood.
        if (action == ServiceAction::Invalid || chosen) {
            parsed.action = ServiceAction::Invalid;
            parsed.invalid = argument;
            return parsed;
        }
        parsed.action = action;
        chosen = true;
    }
    // /silent alone names no action, and without this check the default action, KeepAlive, would
    // be returned.
    if (!chosen && parsed.silent) {
        parsed.action = ServiceAction::Invalid;
        parsed.invalid = "/silent";
    }
    return parsed;
}

int RunServiceInstallation(const ServiceArguments& arguments, const std::string& servicePath,
                           std::ostream& out, std::ostream& err) {
    // Any action other than Install removes the service, so call this only for Install or
    // Uninstall.
    const ServiceOutcome outcome = arguments.action == ServiceAction::Install
                                       ? InstallServiceUnit(servicePath)
                                       : UninstallServiceUnit();
    if (!outcome.ok) {
        err << outcome.message << std::endl;
        return 1;
    }
    if (!arguments.silent) out << outcome.message << std::endl;
    return 0;
}

KeepAliveSettings ServiceKeepAliveSettings(const std::string& programDir) {
    KeepAliveSettings settings;
    settings.programDir = programDir;
    if (const char* value = std::getenv(kServiceIntervalVariable)) {
        char* end = nullptr;
        const long long ms = std::strtoll(value, &end, 10);
        // The whole value must be one positive number: 5000 gives five seconds, while an empty
        // value, 0, -5 or 10s leaves the default interval.
        if (end != value && *end == '\0' && ms > 0)
            settings.interval = std::chrono::milliseconds(ms);
    }
    return settings;
}

std::string ServiceUsage() {
    return "Usage: ReelkeepService2005 [/install [/silent] | /uninstall [/silent]]\n"
           "  (also --install, --uninstall, --silent)\n"
           "Without arguments it keeps Reelkeep2005 running: every minute it starts the\n"
           "program minimised from its own directory when it is not running.\n"
           "/install   install and enable the user service reelkeepservice.service\n"
           "/uninstall stop, disable and remove it\n"
           "/silent    print nothing on success\n";
}

} // namespace reelkeep
