#pragma once

#include "gui/qt_host.h"
#include "shell/program.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QSystemTrayIcon;
class QTimer;

namespace reelkeep::gui {

// The main window: six pages, counters, status line and menu. A thin host: every handler
// calls the core operation of the same name.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Builds the window and runs PrepareProgram in `programDir`.
    MainWindow(const std::string& programDir, std::vector<std::string> arguments,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    Program& program() { return *program_; }
    QtHost& host() { return host_; }

    // Enables a menu action (or a page button) and runs `handler` through RunHandler.
    void ConnectAction(const QString& objectName, std::function<void()> handler);
    void ConnectButton(const QString& objectName, std::function<void()> handler);
    // Runs a handler; an exception's text is shown in an error box and the handler ends.
    void RunHandler(const std::function<void()>& handler);

    template <class W> W* control(const QString& objectName) { return findChild<W*>(objectName); }

    QTimer* timer1() const { return timer1_; }
    QTimer* timer2() const { return timer2_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // Minimise to the notification area; a left click on the icon brings the window back.
    void ApplicationEvents1Minimize();
    void TrayClicked(int reason);

    // The system asks the program to end (a signal, the end of the desktop session): a run
    // going is cancelled as its Cancel button does and the program ends once the run has
    // written its end (catalog, end marker); without a run it ends at once.
    void EndOnRequest();
    // The program closes the window itself (after a backup with "Exit after Backup"): nobody
    // is asked about changed lists.
    void CloseUnasked();
    // A run (backup, restore, verify, catalog load) is going: its "Cancel" buttons show.
    bool RunIsGoing() const;

  protected:
    void changeEvent(QEvent* event) override;
    // Closing while a run goes asks to cancel it; the window closes once the run has ended.
    // The user's closing asks to save lists changed since the job file was loaded or saved.
    void closeEvent(QCloseEvent* event) override;

  private:
    // Set when the user closed the window during a run and agreed to cancel it.
    bool exitAfterRun_ = false;
    // Set when the system asked the program to end: it ends also from the notification area.
    bool endRequested_ = false;
    // Set when the program, not the user, closes the window.
    bool closingUnasked_ = false;
    int handlerDepth_ = 0; // handlers on their way (runs pump events, so they nest)

    void BuildMenu();
    void BuildPages();
    QWidget* BuildBackupPage();
    QWidget* BuildRestorePage();
    QWidget* BuildVerifyPage();
    QWidget* BuildProtocolPage();
    QWidget* BuildOptionsPage();
    QWidget* BuildEmailPage();
    void ConnectShell();

    QtHost host_;
    SystemClock clock_;
    std::unique_ptr<Program> program_;
    QTimer* timer1_ = nullptr;
    QTimer* timer2_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
};

} // namespace reelkeep::gui
