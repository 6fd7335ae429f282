#pragma once

#include <string>

namespace reelkeep {

// ProgramDir: REELKEEP_HOME when set, else the executable's directory when it is writable
// (portable install), else $XDG_DATA_HOME/reelkeep/ (~/.local/share/reelkeep/). Always ends
// with "/".
std::string ResolveProgramDir(const std::string& executableDir);

// Creates a directory and its parents; false when it cannot.
bool MakeDirectories(const std::string& path);

} // namespace reelkeep
