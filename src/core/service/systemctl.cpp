/*
 * Sends requests to the user's service manager, one child process for each, and words their
 * failures. RunSystemctl puts the program and --user before the arguments; SystemctlFailure must
 * be given the same arguments and bound again, because a ProcessRun holds neither.
 */
#include "service/systemctl.h"

#include "common/launcher.h"

#include <cstdlib>

namespace reelkeep {

std::string SystemctlProgram() {
    const char* program = std::getenv(kSystemctlVariable);
    return program != nullptr && *program != '\0' ? program : "systemctl";
}

ProcessRun RunSystemctl(const std::vector<std::string>& arguments,
                        std::chrono::milliseconds bound) {
    std::vector<std::string> words = {SystemctlProgram(), "--user"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Looked up in PATH only: a file beside the program must not stand in for the manager.
    return RunProcessAndWait(words, "", bound);
}

std::string BoundText(std::chrono::milliseconds bound) {
    // 1000 gives "1 second", 30000 gives "30 seconds" and 1500 gives "1500 milliseconds", since a
    // fraction of a second is not rounded away.
    if (bound.count() == 1000) return "1 second";
    if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " seconds";
    return std::to_string(bound.count()) + " milliseconds";
}

std::string SystemctlFailure(const std::vector<std::string>& arguments, const ProcessRun& run,
                             std::chrono::milliseconds bound) {
    // The text says systemctl even when the environment variable names another program; only the
    // launch failure below adds the real name.
    std::string command = "systemctl --user";
    for (const auto& a : arguments)
        command += " " + a;
    if (!run.Started())
        return command + ": " + SystemctlProgram() +
               " could not be started: " + LaunchErrorReason(run.launchResult);
    if (run.timedOut) return command + ": no answer within " + BoundText(bound);
    const std::string said = run.OutputText();
    return command + ": " +
           (said.empty() ? "failed with exit status " + std::to_string(run.exitStatus) : said);
}

} // namespace reelkeep
