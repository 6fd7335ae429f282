/*
 * Runs command lines through popen and gathers their output. RunCommand and Shell both build on
 * RunShellCommand and differ in what they report.
 */
#include "shell_command.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace reelkeep::test {

CommandRun RunShellCommand(const std::string& command) {
    CommandRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    // The output is read to its end before pclose waits, since a command blocked on a full pipe
    // would never exit.
    const int status = ::pclose(pipe);
    // A shell ended by a signal has no exit status and gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

int RunCommand(const std::string& command, std::string* output) {
    CommandRun run = RunShellCommand(command);
    if (output) *output = std::move(run.output);
    return run.status;
}

bool Shell(const std::string& command, std::string* output) {
    CommandRun run = RunShellCommand(command + " 2>&1");
    if (output) *output = std::move(run.output);
    return run.status == 0;
}

} // namespace reelkeep::test
