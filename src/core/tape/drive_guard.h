#pragma once

#include "shell/owner_lock.h"
#include "shell/program.h"

#include <functional>
#include <optional>
#include <string>

namespace reelkeep {

// What a holder of the drive does with it. A tape change only moves cartridges: it may also
// go ahead while a run of another process waits at a tape prompt for exactly that.
enum class DriveUse { Run, TapeChange };

// Holds the drive for one run or tape command. While one holder has it, a second is refused
// with a message box instead of being started inside the first: in this process (the message
// pump lets menu commands and timer ticks in while a command runs) and across processes
// (an flock on the drive's lock file, see DriveLockPath). A run also holds the drive's tape
// change lock except while it waits at a tape prompt (TapePromptWindow).
class DriveGuard {
  public:
    DriveGuard(Program& program, const std::string& holder, DriveUse use = DriveUse::Run);
    ~DriveGuard();
    DriveGuard(const DriveGuard&) = delete;
    DriveGuard& operator=(const DriveGuard&) = delete;

    explicit operator bool() const { return acquired_; }

  private:
    Program& program_;
    OwnerLock lock_;
    OwnerLock changeLock_;
    bool acquired_ = false;
};

// While it lives, a run waiting at a tape prompt lets tape change commands of other
// processes in; at its end the run waits until such a command has finished.
class TapePromptWindow {
  public:
    explicit TapePromptWindow(TapeState& tape);
    ~TapePromptWindow();
    TapePromptWindow(const TapePromptWindow&) = delete;
    TapePromptWindow& operator=(const TapePromptWindow&) = delete;

  private:
    OwnerLock* changeLock_ = nullptr;
};

// The text of the refusal; `holder` names what holds the drive (and, from another process,
// which program and process).
std::string DriveBusyText(const std::string& holder);

// Who holds the drive in another process ("PROGRAM (process PID): WHAT"); nothing when it is
// free or only this process holds it.
std::optional<std::string> DriveHolderElsewhere(ProgramState& state);

// The lock a run releases while it waits at a tape prompt.
std::string TapeChangeLockPath(const std::string& driveLockPath);

// Runs `command` holding the drive as `holder`; false when the drive was busy.
bool RunHoldingDrive(Program& program, const std::string& holder,
                     const std::function<void()>& command, DriveUse use = DriveUse::Run);

} // namespace reelkeep
