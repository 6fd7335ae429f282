#include "gui/end_requests.h"

#include "common/end_signals.h"
#include "gui/main_window.h"

#include <QGuiApplication>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace reelkeep::gui {
namespace {

// The pipe from the handler to the event loop; made once, kept for the program's life.
int gWakeRead = -1;
int gWakeWrite = -1;

void OnEndSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gWakeWrite, &byte, 1);
    // The run now ends in order; a second signal ends the program at once.
    DefaultEndSignals();
    errno = saved;
}

} // namespace

EndRequests::EndRequests(MainWindow& window) : window_(window) {
    if (gWakeRead < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        gWakeRead = fds[0];
        gWakeWrite = fds[1];
    }
    notifier_ = new QSocketNotifier(gWakeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EndRequests::TakeSignal);
#ifndef QT_NO_SESSIONMANAGER
    connect(qApp, &QGuiApplication::commitDataRequest, this, &EndRequests::SessionEnds);
#endif

    CatchEndSignals(OnEndSignal);
}

EndRequests::~EndRequests() {
    DefaultEndSignals();
}

void EndRequests::TakeSignal() {
    char bytes[16];
    const ssize_t n = ::read(gWakeRead, bytes, sizeof bytes);
    if (n <= 0) return;
    std::fprintf(stderr,
                 "Reelkeep ends on %s: a run going is cancelled and ends in order; a second "
                 "signal ends the program at once.\n",
                 EndSignalName(bytes[0]));
    std::fflush(stderr);
    window_.EndOnRequest();
}

void EndRequests::SessionEnds(QSessionManager&) {
    // The session ends (the user logs out): a run going is cancelled so that it writes its
    // end before the program goes. Without a run the session manager ends the program.
    if (window_.RunIsGoing()) window_.EndOnRequest();
}

} // namespace reelkeep::gui
