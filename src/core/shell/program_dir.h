#pragma once

#include <string>

namespace reelkeep {

// The file that `cmake --install` puts beside the executables of an installed tree.
inline constexpr const char* kInstalledTreeMarker = "reelkeep-installed-tree";

// ProgramDir: REELKEEP_HOME when set, else the executable's directory when it is writable
// and not an installed tree (a portable copy such as build/bin), else $XDG_DATA_HOME/reelkeep/
// (~/.local/share/reelkeep/). Always ends with "/".
std::string ResolveProgramDir(const std::string& executableDir);

// Creates a directory and its parents; false when it cannot.
bool MakeDirectories(const std::string& path);

} // namespace reelkeep
