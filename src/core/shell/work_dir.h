#pragma once

#include "shell/host.h"
#include "shell/program_state.h"

#include <string>

namespace reelkeep {

// Holds the program directory's run lock for one run that makes work files (backup, restore,
// verify, catalog load). The first holder in this process cleans the work directory of what
// an ended run left; the last one cleans it again, so no work copy outlives its run. A run
// of another process holding the lock refuses this one with a message naming it.
class WorkDirScope {
  public:
    enum class WhenBusy { Refuse, PassQuietly };
    WorkDirScope(Host& host, ProgramState& state, const std::string& what,
                 WhenBusy whenBusy = WhenBusy::Refuse);
    ~WorkDirScope();
    WorkDirScope(const WorkDirScope&) = delete;
    WorkDirScope& operator=(const WorkDirScope&) = delete;

    explicit operator bool() const { return held_; }

  private:
    ProgramState& state_;
    bool held_ = false;
};

// The lock file of the program directory's runs.
std::string RunLockPath(const ProgramState& state);

// Removes every file of the work directory and of its work copy directory.
void CleanWorkDirectory(const ProgramState& state);

// The refusal shown when another process holds the program directory.
std::string WorkDirBusyText(const std::string& programDir, const std::string& holder);

} // namespace reelkeep
