#pragma once

#include <string>

namespace reelkeep {

// The keep-alive service as the user's service manager knows it.
inline constexpr const char* kServiceName = "ReelkeepService";
inline constexpr const char* kServiceUnitName = "reelkeepservice.service";
// The service starts with the graphical session, so the window program it starts has the
// user's display, and stops with it.
inline constexpr const char* kServiceSessionTarget = "graphical-session.target";

// The unit file's text for the service program at `servicePath` (absolute). One place, so
// that every installer writes the same unit.
std::string ServiceUnitText(const std::string& servicePath);

// A path as one word of a unit's command line: quoted, with the characters the manager would
// otherwise expand ("%", "$", "\", '"') escaped.
std::string UnitCommandWord(const std::string& path);

// The user's unit directory: $XDG_CONFIG_HOME/systemd/user/, else ~/.config/systemd/user/.
// Empty when neither variable is set.
std::string UserUnitDirectory();

} // namespace reelkeep
