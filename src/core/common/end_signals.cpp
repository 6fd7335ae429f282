/*
 * Switches the signals in kEndSignals between a given handler and their default action, and gives
 * their names. Both switches loop over that one list, so a signal added there needs only a name
 * here.
 */
#include "common/end_signals.h"

namespace reelkeep {

void CatchEndSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kEndSignals)
        sigaction(signal, &action, nullptr);
}

// Calls only sigemptyset and sigaction, which POSIX lets a signal handler call.
void DefaultEndSignals() noexcept {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int signal : kEndSignals)
        sigaction(signal, &fallback, nullptr);
}

const char* EndSignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace reelkeep
