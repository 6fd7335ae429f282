#pragma once

#include <functional>
#include <string>
#include <vector>

namespace reelkeep {

// Launcher results: 33 means started; below 32 is a failure code.
inline constexpr int kLaunchStarted = 33;
inline constexpr int kLaunchFileNotFound = 2;
inline constexpr int kLaunchPathNotFound = 3;
inline constexpr int kLaunchBadExecutable = 11;
inline constexpr std::size_t kMaxCommandLine = 255;

// Splits a command line into words: blanks separate, double or single quotes group, no shell.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Finds the program: a name with "/" as it stands, else the running program's directory,
// then PATH. Returns the path, or empty with `result` set to the failure code.
std::string FindProgram(const std::string& name, const std::string& ownDir, int& result);

// Starts the command without waiting and returns the launcher result.
int StartCommand(const std::string& commandLine, const std::string& ownDir);
// The same in a session of its own, without a controlling terminal: signals meant for the
// starter's terminal (Ctrl+C, a hang-up) and its process group never reach it.
int StartCommandInOwnSession(const std::string& commandLine, const std::string& ownDir);

// Reason text of a failed launcher result.
std::string LaunchErrorReason(int result);

// The warning of a failed start: "<command>. Error <reason>".
std::string LaunchFailureMessage(const std::string& commandLine, int result);

// Starts the command line; on failure hands the warning "<command>. Error <reason>" to `warn`
// and returns false. A command line over 255 bytes is refused the same way.
bool RunExternalJob(const std::function<void(const std::string&)>& warn,
                    const std::string& commandLine);

// Directory of the running executable, with a trailing "/".
std::string ExecutableDir();
std::string ExecutablePath();

} // namespace reelkeep
