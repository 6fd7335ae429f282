/*
 * Builds a modeless box whose seven check boxes write into the job options as they are clicked,
 * while its two buttons call the core's accept and dismiss functions. The box keeps no copy of the
 * earlier days, so dismissing it has nothing here to restore them from.
 */
#include "gui/backup_days_dialog.h"

#include "gui/main_window.h"
#include "gui/shown_widgets.h"
#include "gui/widget_factory.h"
#include "job/job_controls.h"
#include "job/job_options.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace reelkeep::gui {

TBackup_days::TBackup_days(MainWindow& window) : QDialog(&window) {
    setObjectName(ObjectName(Shown::WeekdayDialog));
    setWindowTitle("Backup every");
    setModal(false);
    Program& program = window.program();

    auto* layout = new QVBoxLayout(this);
    const char* days[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                          "Friday", "Saturday", "Sunday"};
    for (int day = 1; day <= 7; ++day) {
        // Days count from 1 for the core and from 0 in the arrays: day 3 is days[2], "Wednesday",
        // and starts from BackupDays[2].
        QCheckBox* box = MakeCheck(ObjectName(WeekdayBox(day)), days[day - 1],
                                   program.job.BackupDays[static_cast<std::size_t>(day - 1)]);
        // A setChecked from code emits no clicked signal, so it does not call SetWeekday.
        connect(box, &QCheckBox::clicked, this, [&window, &program, day](bool ticked) {
            window.RunHandler(
                [&] { reelkeep::WeekdayDialog::SetWeekday(program.job, day, ticked); });
        });
        layout->addWidget(box);
    }
    QPushButton* ok = MakeButton("Backup_days.BitBtn1", "&OK");
    QPushButton* cancel = MakeButton("Backup_days.BitBtn2", "&Cancel");
    connect(ok, &QPushButton::clicked, this, [&window, &program] {
        window.RunHandler([&] { reelkeep::WeekdayDialog::AcceptWeekdays(program); });
    });
    connect(cancel, &QPushButton::clicked, this, [&window, &program] {
        window.RunHandler([&] { reelkeep::WeekdayDialog::DismissWeekdays(program.host); });
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

} // namespace reelkeep::gui
