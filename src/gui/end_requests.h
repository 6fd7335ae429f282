#pragma once

#include <QObject>

class QSessionManager;
class QSocketNotifier;

namespace reelkeep::gui {

class MainWindow;

// Turns what asks the program to end from outside into the window's orderly end
// (MainWindow::EndOnRequest): SIGTERM (systemd, a shutdown), SIGHUP (the terminal went),
// SIGINT (Ctrl+C in the terminal that started it) and the end of the desktop session. A run
// going is cancelled as its Cancel button does and writes its catalog and end marker first.
// A second signal ends the program at once. The handlers only write to a pipe; the window
// hears of it in its event loop, also while a run pumps messages.
class EndRequests : public QObject {
    Q_OBJECT
  public:
    explicit EndRequests(MainWindow& window);
    ~EndRequests() override;
    EndRequests(const EndRequests&) = delete;
    EndRequests& operator=(const EndRequests&) = delete;

  private:
    void TakeSignal();
    void SessionEnds(QSessionManager& manager);

    MainWindow& window_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace reelkeep::gui
