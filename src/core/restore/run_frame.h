#pragma once

#include "common/byte_units.h"
#include "shell/busy_state.h"
#include "shell/clock.h"
#include "shell/program_state.h"

#include <cstdint>
#include <string>

namespace reelkeep {

// Leaves the busy state when a run ends, also by an exception.
class BusyStateScope {
  public:
    explicit BusyStateScope(Host& host) : host_(host) { EnterBusyState(host); }
    ~BusyStateScope() {
        if (active_) LeaveBusyState(host_);
    }
    BusyStateScope(const BusyStateScope&) = delete;
    BusyStateScope& operator=(const BusyStateScope&) = delete;
    // Leaves it now, at the point the run's last step names.
    void Leave() {
        if (active_) LeaveBusyState(host_);
        active_ = false;
    }

  private:
    Host& host_;
    bool active_ = true;
};

// The label a disk image backup gives its tapes.
inline const std::string kDiskTapeLabel = "Disk";

// True when the description just loaded is a disk image tape's.
bool IsDiskTape(ProgramState& state);

// Elapsed time since `start` as a time of day, as the finish lines show it.
std::string ElapsedText(Clock& clock, double start);

// Removes a work file, ignoring a missing one.
void RemoveWorkFile(const std::string& path);

} // namespace reelkeep
