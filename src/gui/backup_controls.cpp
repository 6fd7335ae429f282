#include "gui/backup_controls.h"

#include "backup/backup_run.h"
#include "backup/scheduler.h"
#include "gui/main_window.h"

#include <QCheckBox>
#include <QEvent>
#include <QTimer>

namespace reelkeep::gui {
namespace {

// Keeps a control disabled although the busy state enables the job controls as a group.
class KeepDisabled : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isEnabled()) widget->setEnabled(false);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void ConnectBackupControls(THauptmenu& window) {
    Program& program = window.program();
    const auto start = [&program] { StartBackupRun(program); };
    window.ConnectButton("BitBtn1", start);
    window.ConnectAction("actionStartBackup", start);
    QObject::connect(window.timer1(), &QTimer::timeout, &window, [&window] {
        window.RunHandler([&window] { RunSchedulerTick(window.program()); });
    });

    if (auto* email = window.control<QCheckBox>("CheckBox8")) {
        email->setToolTip("The protocol e-mail is not available in this version.");
        email->installEventFilter(new KeepDisabled(email));
        email->setEnabled(false);
    }
}

} // namespace reelkeep::gui
