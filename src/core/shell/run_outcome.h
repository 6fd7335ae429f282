#pragma once

namespace reelkeep {

// How a run (a backup, a restore, a verify, a check) ended.
enum class RunEnd {
    Finished, // it got through
    Stopped,  // a cancel or an error stopped it, which it has said
    Failed,   // it got through and found what it is run to rule out (a verify's differing files)
};

// A run's result as its caller reports it: how it ended, and how many of the files it was
// meant to save, restore or read back intact it did not. The command line's exit status is
// derived from it alone; the window has shown the run's boxes already.
struct RunOutcome {
    RunEnd end = RunEnd::Finished;
    int notDone = 0;

    // Got through, whatever it left undone.
    explicit operator bool() const { return end == RunEnd::Finished; }
};

} // namespace reelkeep
