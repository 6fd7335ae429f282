#pragma once

#include "shell/program.h"

#include <functional>
#include <string>

namespace reelkeep {

// Holds the drive for one run or tape command. While one holder has it, a second is refused
// with a message box instead of being started inside the first (the message pump lets menu
// commands and timer ticks in while a command runs).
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
    bool acquired_ = false;
};

// The text of the refusal.
std::string DriveBusyText(const std::string& holder);

// Runs `command` holding the drive as `holder`; false when the drive was busy.
bool RunHoldingDrive(Program& program, const std::string& holder,
                     const std::function<void()>& command);

} // namespace reelkeep
