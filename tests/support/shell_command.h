#pragma once

#include <string>

namespace reelkeep::test {

struct CommandRun {
    int status = -1;    // the exit status; -1 when the command did not exit by itself
    std::string output; // standard output (and standard error where the command sends it)
};

// Runs a shell command line and collects its standard output and exit status.
CommandRun RunShellCommand(const std::string& command);

// Runs a shell command line; gives its exit status, and its standard output in `output`.
int RunCommand(const std::string& command, std::string* output = nullptr);

// Runs a shell command; true when it exits with 0. Its output, standard error included, goes
// to `output` when given.
bool Shell(const std::string& command, std::string* output = nullptr);

} // namespace reelkeep::test
