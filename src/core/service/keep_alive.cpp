/*
 * Keeps a window program running by testing its single-instance lock at intervals and starting the
 * program when the lock is free. Run() alternates Pause and Tick, and Tick uses Pause again while
 * a fresh start has yet to take the lock. Stop() sets a flag and writes to a pipe that Pause
 * polls, so either wait ends early.
 */
#include "service/keep_alive.h"

#include "common/launcher.h"
#include "service/systemctl.h"
#include "shell/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace reelkeep {
namespace {

constexpr std::chrono::milliseconds kLockPollPause{100};

} // namespace

KeepAliveLoop::KeepAliveLoop(KeepAliveSettings settings, std::ostream& log)
    : settings_(std::move(settings)), log_(log) {
    int fds[2];
    // Non-blocking, so that the write in Stop() cannot hang a signal handler on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

KeepAliveLoop::~KeepAliveLoop() {
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void KeepAliveLoop::Stop() noexcept {
    // The flag goes first, so that a Pause woken by the byte finds it set. The byte is not read
    // back, so the pipe stays readable for later polls.
    stopped_ = true;
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
    }
}

bool KeepAliveLoop::Pause(std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    while (!stopped_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return true;
        pollfd p{wakeRead_, POLLIN, 0};
        // Without a wake-up pipe the stop is seen within a short pause.
        const int timeout = static_cast<int>(
            wakeRead_ >= 0 ? left.count() : std::min<long long>(left.count(), 100));
        if (::poll(&p, wakeRead_ >= 0 ? 1 : 0, timeout) < 0 && errno != EINTR) return !stopped_;
    }
    return false;
}

KeepAliveTick KeepAliveLoop::Tick() {
    if (stopped_) return KeepAliveTick::Stopped;
    const std::string& name = settings_.windowProgram;
    if (SingleInstanceLock::IsHeld(name)) return KeepAliveTick::Running;

    // In a session of its own: a Ctrl+C in the terminal that runs the service, or the
    // service's own end, must not end the window in the middle of a run.
    const int result = StartCommandInOwnSession(name, settings_.programDir);
    if (result < kLaunchStarted) {
        log_ << LaunchFailureMessage(name, result) << std::endl;
        return KeepAliveTick::StartFailed;
    }
    log_ << name << " started." << std::endl;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + settings_.startBound;
    while (!SingleInstanceLock::IsHeld(name)) {
        if (Clock::now() >= deadline) {
            log_ << name << " did not take its single-instance lock within "
                 << BoundText(settings_.startBound) << "; it may have ended." << std::endl;
            break;
        }
        // A stop here still reports Started; Run() sees it at its next Pause.
        if (!Pause(kLockPollPause)) break;
    }
    return KeepAliveTick::Started;
}

void KeepAliveLoop::Run() {
    // The interval counts from a tick's end: with the default 60 s, a tick that waited 10 s is
    // followed by one 70 s after it began.
    while (Pause(settings_.interval))
        Tick();
}

} // namespace reelkeep
