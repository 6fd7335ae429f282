#pragma once

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <thread>

class QTimer;

namespace reelkeep::gui {

class MainWindow;

// A network call that runs on a thread of its own while the window stays responsive: a small
// box that does not block the window shows `text` and a "Cancel" button as long as it runs.
// The work must not touch the Program or any widget: it gets what it needs copied in and
// leaves its result where the end handler, back on the window's thread, picks it up.
class BackgroundCall : public QDialog {
    Q_OBJECT
  public:
    // The box is named `objectName`, its button `objectName + ".Cancel"`.
    BackgroundCall(MainWindow& window, const QString& objectName, const QString& text);
    ~BackgroundCall() override;

    // Starts `work` (given the flag Cancel sets) unless a call is already running; `done`
    // runs on the window's thread once the work has returned, told whether the user
    // cancelled. `trigger` (a menu item or a button) is disabled meanwhile.
    bool Start(std::function<void(const std::atomic<bool>& cancel)> work,
               std::function<void(bool cancelled)> done, QObject* trigger);
    bool Running() const { return worker_.joinable(); }

    // As the box's "Cancel": the work is asked to end; the status line says "Cancelled."
    // when it has.
    void Cancel();
    // Closing the window: cancels, waits for the worker, and runs no end handler.
    void CancelAndWait();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void Finish();

    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::function<void(bool)> done_;
    QPointer<QObject> trigger_;
    QTimer* poll_;
};

// Every BackgroundCall of the window: cancelled and waited for, as the window closes.
void EndBackgroundCalls(MainWindow& window);

} // namespace reelkeep::gui
