/*
 * Starts outside programs from a command line and turns failures into numbered results with a text
 * for each. Start does the work for both public variants: it splits the line into words, finds the
 * program, spawns it without waiting and records its pid. RunExternalJob puts a length limit in
 * front and passes failures to a callback. The list of started children is shared by all starts
 * and has no lock, so starts must not overlap.
 */
#include "common/launcher.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace reelkeep {
namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a program counts as a file.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Programs are not waited for; their exit statuses are collected on later starts.
std::vector<pid_t>& StartedChildren() {
    static std::vector<pid_t> children;
    return children;
}

void ReapFinishedChildren() {
    auto& children = StartedChildren();
    std::erase_if(children, [](pid_t pid) {
        int status = 0;
        // With WNOHANG the call does not block: it gives 0 while the child still runs, its pid
        // once it has ended and -1 when there is no such child to collect. The last two both drop
        // the entry.
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

} // namespace

// Quotes only group; there is no escape character, but one kind of quote may stand inside the
// other. The line `a "b c"d ''` gives "a", "b cd" and an empty word, because an opening quote
// alone already sets `inWord`. A quote left open runs to the end of the line.
std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : commandLine) {
        if (quote != 0) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// `result` is set only when the returned path is empty. A name with a slash is not searched for,
// nor tested for execute permission; the spawn reports that later.
std::string FindProgram(const std::string& name, const std::string& ownDir, int& result) {
    if (name.find('/') != std::string::npos) {
        const std::string dir = name.substr(0, name.rfind('/') + 1);
        if (!IsDirectory(dir)) {
            result = kLaunchPathNotFound;
            return {};
        }
        if (!IsFile(name)) {
            result = kLaunchFileNotFound;
            return {};
        }
        return name;
    }
    std::vector<std::string> dirs;
    // Goes first, so a program in this directory is preferred to one of the same name in PATH.
    if (!ownDir.empty()) dirs.push_back(ownDir);
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The `<=` takes in an empty entry at the end: "/bin:" gives "/bin/" and then "./", as an
    // empty entry in PATH stands for the current directory.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        dirs.push_back(dir.empty() ? "./" : dir + "/");
        start = end + 1;
    }
    for (auto& dir : dirs) {
        std::string candidate = dir;
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (IsFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // A file that exists but cannot be executed is a bad executable, not a missing one.
    for (auto& dir : dirs) {
        std::string candidate = dir;
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (IsFile(candidate)) {
            result = kLaunchBadExecutable;
            return {};
        }
    }
    result = kLaunchFileNotFound;
    return {};
}

namespace {

// Starts the command; with `ownSession`, in a session of its own.
int Start(const std::string& commandLine, const std::string& ownDir, bool ownSession) {
    // Each start collects the children that have ended since, so they do not pile up as zombies.
    ReapFinishedChildren();
    const std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty()) return kLaunchFileNotFound;
    int result = 0;
    const std::string program = FindProgram(words[0], ownDir, result);
    if (program.empty()) return result;

    std::vector<char*> argv;
    // The pointers lead into `words`, which must stay unchanged until the spawn is done. The cast
    // is there because posix_spawn takes non-const pointers, though it does not write to the
    // strings.
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownSession) {
#ifdef POSIX_SPAWN_SETSID
        // A new session has no controlling terminal, so the terminal's Ctrl+C does not reach the
        // program.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
#else
        // A group of its own at least: the terminal's Ctrl+C goes to the foreground group.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
#endif
    }
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        switch (error) {
        case ENOENT: return kLaunchFileNotFound;
        case ENOTDIR: return kLaunchPathNotFound;
        case EACCES:
        case ENOEXEC:
        case ELIBBAD: return kLaunchBadExecutable;
        // Any other failure is an unknown one; its number must not pass for a named reason
        // (EAGAIN is 11, ESRCH 3).
        default:
            // RunExternalJob takes a result of 32 or more for success, so a larger errno value
            // such as ELOOP (40 on Linux) becomes 31.
            return (error < 32 && error != kLaunchFileNotFound && error != kLaunchPathNotFound &&
                    error != kLaunchBadExecutable)
                       ? error
                       : 31;
        }
    }
    StartedChildren().push_back(pid);
    return kLaunchStarted;
}

} // namespace

int StartCommand(const std::string& commandLine, const std::string& ownDir) {
    return Start(commandLine, ownDir, false);
}

int StartCommandInOwnSession(const std::string& commandLine, const std::string& ownDir) {
    return Start(commandLine, ownDir, true);
}

std::string LaunchErrorReason(int result) {
    switch (result) {
    case kLaunchFileNotFound: return "The specified file was not found.";
    case kLaunchPathNotFound: return "The specified path was not found.";
    case kLaunchBadExecutable:
        return "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).";
    default: return "Unknown Error Nr.: " + std::to_string(result);
    }
}

std::string LaunchFailureMessage(const std::string& commandLine, int result) {
    return commandLine + ". Error " + LaunchErrorReason(result);
}

// True means only that the program was started; how it ends is not looked at.
bool RunExternalJob(const std::function<void(const std::string&)>& warn,
                    const std::string& commandLine) {
    if (commandLine.size() > kMaxCommandLine) {
        warn(commandLine + ". Error The command line is longer than 255 characters.");
        return false;
    }
    const int result = StartCommand(commandLine, ExecutableDir());
    if (result >= 32) return true;
    warn(LaunchFailureMessage(commandLine, result));
    return false;
}

std::string ExecutablePath() {
    char buffer[4096];
    // readlink adds no terminating zero, so the length has to come from `n`.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The slash at the end is kept, so a name can be added directly: "/opt/x/run" gives "/opt/x/".
// When the path could not be read, the result is "./".
std::string ExecutableDir() {
    std::string path = ExecutablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace reelkeep
