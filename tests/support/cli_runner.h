#pragma once

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace reelkeep::test {

struct CliRun {
    int status = -1;
    std::string output; // stdout, and stderr unless left out
};

// Runs a shell command line and collects its output and exit status.
inline CliRun RunShellCommand(const std::string& command) {
    CliRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs the command-line program with its home in `home` and stdin not a terminal, as under
// cron; the drive is the virtual one in that home.
inline CliRun RunReelkeep(const std::string& home, const std::string& arguments,
                          bool withStderr = true) {
    const std::string command = "REELKEEP_HOME='" + home + "' REELKEEP_TAPE= '" +
                                REELKEEP_BIN_DIR + "/reelkeep' " + arguments + " </dev/null " +
                                (withStderr ? "2>&1" : "2>/dev/null");
    return RunShellCommand(command);
}

inline bool Has(const CliRun& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

// The lines of a command's output.
inline std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

} // namespace reelkeep::test
