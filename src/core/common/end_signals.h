#pragma once

#include <csignal>

namespace reelkeep {

// The signals that ask a program to end from outside: Ctrl+C (SIGINT), SIGTERM (systemd,
// cron, a shutdown) and SIGHUP (the terminal went away). The programs turn the first one into
// a cancel, so a run ends in order; a second one ends the program at once.
inline constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs `handler` for all of them; while it runs the others wait, and a system call it
// interrupted (a write to a full pipe, a read of the drive) goes on afterwards.
void CatchEndSignals(void (*handler)(int));

// Gives all of them back their default action, which ends the program. Safe in a handler.
void DefaultEndSignals() noexcept;

// "SIGINT", "SIGTERM" or "SIGHUP".
const char* EndSignalName(int signal);

} // namespace reelkeep
