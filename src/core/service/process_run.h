#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace reelkeep {

// How a program that was waited for ended.
struct ProcessRun {
    // The launcher's result: kLaunchStarted, or why the program could not be started.
    int launchResult = 0;
    // Exit status when it ended by itself; -1 when it was killed or ended by a signal.
    int exitStatus = -1;
    // It did not end within the bound and was killed.
    bool timedOut = false;
    // What it wrote to standard output and standard error, in order.
    std::string output;

    bool Started() const;
    bool Succeeded() const { return Started() && !timedOut && exitStatus == 0; }
    // The output without its trailing line break, lines joined by "; ".
    std::string OutputText() const;
};

// Starts `words` (the program looked up as the launcher does, `ownDir` first) with standard
// input from /dev/null, collects its output and waits for it to end, at most `bound`; a
// program still running then is killed. Never waits longer than the bound.
ProcessRun RunProcessAndWait(const std::vector<std::string>& words, const std::string& ownDir,
                             std::chrono::milliseconds bound);

} // namespace reelkeep
