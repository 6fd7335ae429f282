#pragma once

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>

namespace reelkeep {

// Set in the environment of a window program the service starts: it then starts minimised.
inline constexpr const char* kStartMinimisedVariable = "REELKEEP_START_MINIMISED";

struct KeepAliveSettings {
    // Where the window program is looked up first (the service program's own directory).
    std::string programDir;
    std::string windowProgram = "Reelkeep2005";
    std::chrono::milliseconds interval{60000};
    // How long a started window program has to take its single-instance lock.
    std::chrono::milliseconds startBound{10000};
};

enum class KeepAliveTick { Running, Started, StartFailed, Stopped };

// The keep-alive loop of the service: every interval, when no window program holds its
// single-instance lock, it starts one. Starts and failures to start go to `log`.
class KeepAliveLoop {
  public:
    KeepAliveLoop(KeepAliveSettings settings, std::ostream& log);
    ~KeepAliveLoop();
    KeepAliveLoop(const KeepAliveLoop&) = delete;
    KeepAliveLoop& operator=(const KeepAliveLoop&) = delete;

    // One tick: start the window program unless one runs, then give it time to take its
    // lock, so that the next tick does not start a second one.
    KeepAliveTick Tick();

    // Ticks every interval, the first one interval after the call, until Stop().
    void Run();

    // Ends Run() and a tick's wait at once; nothing is started afterwards. Safe to call from
    // a signal handler or another thread.
    void Stop() noexcept;

  private:
    // Waits `duration`; false when stopped meanwhile.
    bool Pause(std::chrono::milliseconds duration);

    KeepAliveSettings settings_;
    std::ostream& log_;
    std::atomic<bool> stopped_{false};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

} // namespace reelkeep
