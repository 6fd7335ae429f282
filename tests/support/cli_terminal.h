#pragma once

// The command-line program on a pseudo-terminal, as a user at a terminal runs it.

#include "wait_until.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace reelkeep::test {

// Reads what the terminal shows until `text` appears or a few seconds pass.
inline bool ReadUntil(int fd, std::string& seen, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find(text) != std::string::npos;
}

// Starts the program with `arguments` on a new pseudo-terminal, its home and virtual drive in
// `home`; gives the child's pid (below 0 when it could not start) and the terminal's side.
// With `outputFile`, standard output goes to that file instead of the terminal.
inline pid_t StartOnTerminal(int& terminal, const std::string& home,
                             const std::vector<std::string>& arguments,
                             const std::string& outputFile = "") {
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (!outputFile.empty()) {
            const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
            ::close(out);
        }
        ::setenv("REELKEEP_HOME", home.c_str(), 1);
        ::setenv("REELKEEP_TAPE", "", 1);
        const std::string program = std::string(REELKEEP_BIN_DIR) + "/reelkeep";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
}

// The child's wait status, waited for up to `bound` before it is killed; -1 when there is no
// such child.
inline int WaitForExit(pid_t child, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    if (child <= 0) return -1;
    int status = -1;
    pid_t ended = 0;
    WaitUntil([&] { return (ended = ::waitpid(child, &status, WNOHANG)) != 0; }, bound);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return status;
}

// Everything the terminal shows until the program ends (or a minute passes).
inline std::string ReadToEnd(int fd) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break; // the program closed the terminal
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

} // namespace reelkeep::test
