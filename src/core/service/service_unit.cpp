/*
 * Builds the text of the service's unit file and finds the directory it belongs in; nothing is
 * written to disk here. The program path passes through UnitCommandWord on its way into ExecStart,
 * so a path with spaces stays one word.
 */
#include "service/service_unit.h"

#include <cstdlib>

namespace reelkeep {

// The path /opt/50% a$b becomes "/opt/50%% a$$b": percent and dollar signs are doubled,
// backslashes and quotes get a backslash, and the outer quotes hold the space.
std::string UnitCommandWord(const std::string& path) {
    std::string word = "\"";
    for (char c : path) {
        switch (c) {
        case '%':
            word += "%%";
            break;
        case '$':
            word += "$$";
            break;
        case '\\':
            word += "\\\\";
            break;
        case '"':
            word += "\\\"";
            break;
        default:
            word += c;
        }
    }
    return word + "\"";
}

std::string ServiceUnitText(const std::string& servicePath) {
    return std::string("[Unit]\n"
                       "Description=") +
           kServiceName + " - starts Reelkeep2005 when it is not running\n" +
           "PartOf=" + kServiceSessionTarget + "\n" + "After=" + kServiceSessionTarget +
           "\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           UnitCommandWord(servicePath) + "\n" +
           "Restart=on-failure\n"
           "RestartSec=10\n"
           // Stopping the service must not end the window program it started (a backup may
           // be running there): only the service's own process is stopped.
           "KillMode=process\n"
           "\n"
           "[Install]\n"
           "WantedBy=" +
           kServiceSessionTarget + "\n";
}

std::string UserUnitDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over like an unset one. Both results end in a slash
    // because callers append the unit name directly.
    if (config != nullptr && *config == '/') return std::string(config) + "/systemd/user/";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/systemd/user/";
    return {};
}

} // namespace reelkeep
