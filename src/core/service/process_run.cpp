/*
 * Runs a program to its end within a time bound and keeps what it printed and how it ended.
 * RunProcessAndWait looks the program up, spawns it with both output streams on one pipe and hands
 * the read end to CollectUntilEnd, which reads and checks for the end in turn. A failure to start
 * goes into launchResult, a missed deadline into timedOut, and otherwise the exit code into
 * exitStatus. OutputText folds the kept output into one line.
 */
#include "service/process_run.h"

#include "common/launcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace reelkeep {
namespace {

using Clock = std::chrono::steady_clock;

int LaunchResultOf(int spawnError) {
    switch (spawnError) {
    case ENOENT:
        return kLaunchFileNotFound;
    case ENOTDIR:
        return kLaunchPathNotFound;
    default:
        return kLaunchBadExecutable;
    }
}

// Collects the program's output while it runs and waits for it to end, until the deadline.
// A grandchild that keeps the output open does not hold the wait beyond its parent's end.
// Returns false when the deadline passed first.
bool CollectUntilEnd(pid_t pid, int fd, Clock::time_point deadline, std::string& output,
                     int& status) {
    char buffer[4096];
    bool open = true;
    bool ended = false;
    while (Clock::now() < deadline) {
        bool gotData = false;
        if (open) {
            pollfd p{fd, POLLIN, 0};
            // At most 50 ms a wait, so that the end of a silent program and the deadline are still
            // noticed.
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    // The size is tested before the append, so up to 65535 + 4096 = 69631 bytes
                    // can be kept. Output beyond that is still read and dropped, or the program
                    // would block on a full pipe.
                    gotData = true;
                    // A bound on what is kept: a chatty program must not grow memory.
                    if (output.size() < 65536) output.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    open = false;
                }
            }
        } else if (!ended) {
            ::usleep(10000);
        }
        if (!ended) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            ended = done == pid || (done < 0 && errno != EINTR);
        }
        // After the program's end, reading goes on until a pass brings no data, so that output
        // still in the pipe is not lost.
        if (ended && (!open || !gotData)) return true;
    }
    return false;
}

} // namespace

bool ProcessRun::Started() const {
    return launchResult == kLaunchStarted;
}

// Joins the non-empty lines with "; ": "a\r\n\nb\n" gives "a; b".
std::string ProcessRun::OutputText() const {
    std::string text;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) text += (text.empty() ? "" : "; ") + line;
        start = end + 1;
    }
    return text;
}

ProcessRun RunProcessAndWait(const std::vector<std::string>& words, const std::string& ownDir,
                             std::chrono::milliseconds bound) {
    ProcessRun run;
    if (words.empty()) {
        run.launchResult = kLaunchFileNotFound;
        return run;
    }
    int result = 0;
    const std::string program = FindProgram(words[0], ownDir, result);
    if (program.empty()) {
        run.launchResult = result;
        return run;
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.launchResult = kLaunchBadExecutable;
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // Its own process group, so that a program that does not end is killed with its children.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid the group id, which the kill of -pid below relies on.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> argv;
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    // The child has its own copies by now. The parent's write end must be closed too, since read
    // reports the end of output only when no process holds one.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        run.launchResult = LaunchResultOf(error);
        return run;
    }
    run.launchResult = kLaunchStarted;

    int status = 0;
    const bool ended = CollectUntilEnd(pid, pipeFds[0], Clock::now() + bound, run.output, status);
    ::close(pipeFds[0]);
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.timedOut = true;
        return run;
    }
    // An exit with code 3 gives 3; an end by a signal has no exit code and gives -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace reelkeep
