#pragma once

#include "shell_command.h"
#include "text_checks.h"

#include <string>

namespace reelkeep::test {

using CliRun = CommandRun;

// Runs the command-line program with its home in `home` and stdin not a terminal, as under
// cron; the drive is the virtual one in that home.
inline CliRun RunReelkeep(const std::string& home, const std::string& arguments,
                          bool withStderr = true) {
    const std::string command = "REELKEEP_HOME='" + home + "' REELKEEP_TAPE= '" + REELKEEP_BIN_DIR +
                                "/reelkeep' " + arguments + " </dev/null " +
                                (withStderr ? "2>&1" : "2>/dev/null");
    return RunShellCommand(command);
}

inline bool Has(const CliRun& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

} // namespace reelkeep::test
