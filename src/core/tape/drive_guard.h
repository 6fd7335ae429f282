#pragma once

#include "shell/owner_lock.h"
#include "shell/program.h"

#include <functional>
#include <string>

namespace reelkeep {

// Holds the drive for one run or tape command. While one holder has it, a second is refused
// with a message box instead of being started inside the first: in this process (the message
// pump lets menu commands and timer ticks in while a command runs) and across processes
// (an flock on the drive's lock file, see DriveLockPath).
class DriveGuard {
  public:
    DriveGuard(Program& program, const std::string& holder);
    ~DriveGuard();
    DriveGuard(const DriveGuard&) = delete;
    DriveGuard& operator=(const DriveGuard&) = delete;

    bool Acquired() const { return acquired_; }
    explicit operator bool() const { return acquired_; }

  private:
    Program& program_;
    OwnerLock lock_;
    bool acquired_ = false;
};

// The text of the refusal; `holder` names what holds the drive (and, from another process,
// which program and process).
std::string DriveBusyText(const std::string& holder);

// The lock file of a drive: ".owner" in a virtual drive's directory; for a character device
// a file in /run/lock (else /tmp) keyed by the device's numbers, so that the rewinding and
// the non-rewinding node of one st drive share it. Empty when the path is neither.
std::string DriveLockPath(const std::string& devicePath);

// Runs `command` holding the drive as `holder`; false when the drive was busy.
bool RunHoldingDrive(Program& program, const std::string& holder,
                     const std::function<void()>& command);

} // namespace reelkeep
