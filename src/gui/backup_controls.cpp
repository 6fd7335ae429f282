/*
 * Hooks one start routine to a button and a menu action alike, and runs the scheduler tick through
 * the window's RunHandler at each timeout of its timer.
 */
#include "gui/backup_controls.h"

#include "backup/backup_run.h"
#include "backup/scheduler.h"
#include "gui/main_window.h"
#include "gui/shown_widgets.h"

#include <QTimer>

namespace reelkeep::gui {

void ConnectBackupControls(MainWindow& window) {
    Program& program = window.program();
    const auto start = [&program] { StartBackupRun(program); };
    window.ConnectButton(ObjectName(Shown::StartBackupButton), start);
    window.ConnectAction("actionStartBackup", start);
    QObject::connect(window.timer1(), &QTimer::timeout, &window, [&window] {
        window.RunHandler([&window] { RunSchedulerTick(window.program()); });
    });
}

} // namespace reelkeep::gui
