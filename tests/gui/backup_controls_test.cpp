#include "common/date_time.h"
#include "gui/main_window.h"
#include "job/job_options.h"
#include "shell/program_dir.h"
#include "tape/virtual_drive.h"
#include "temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>

using reelkeep::gui::THauptmenu;

namespace {

int CountLines(THauptmenu& window, const std::string& prefix) {
    const auto lines = window.program().host.Lines("Memo2");
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

} // namespace

class BackupControlsTest : public QObject {
    Q_OBJECT

  private slots:
    // The button, the menu item and the minute tick all run the core's backup on the
    // window's drive; the job controls, the e-mail option among them, come back after it.
    void startsFromButtonMenuAndTimer() {
        ::unsetenv("REELKEEP_TAPE");
        reelkeep::test::TempDir dir;
        reelkeep::MakeDirectories(dir / "src/");
        reelkeep::test::WriteFile(dir / "src/file.txt", "some data");
        reelkeep::VirtualDrive(dir / "vtape/").EnsureCreated();

        THauptmenu window(dir.path(), {});
        reelkeep::Program& program = window.program();
        program.state.TapeDevicePath = dir / "vtape/";
        window.show();
        auto* start = window.control<QPushButton>("BitBtn1");
        QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, 10000));
        program.job.IncludeList = {dir / "src/"};
        program.job.AutostartBackup = false;

        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(CountLines(window, "Backup finished at: "), 1);
        // The tape now holds the first backup's set: the second asks before overwriting it,
        // with No as the default button.
        bool asked = false;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->text().contains("Overwrite it?")) return;
            asked = box->defaultButton() == box->button(QMessageBox::No);
            box->button(QMessageBox::Yes)->click();
        });
        answerer.start(20);
        window.findChild<QAction*>("actionStartBackup")->trigger();
        answerer.stop();
        QVERIFY(asked);
        QCOMPARE(CountLines(window, "Backup finished at: "), 2);
        QVERIFY(window.control<QCheckBox>("CheckBox8")->isEnabled());
        QVERIFY(start->isEnabled());

        // The tick at the set minute of a ticked day.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::tm now =
                reelkeep::LocalTimeOf(reelkeep::DateTimeFromUnix(std::chrono::system_clock::now()));
            program.job.AutostartBackup = true;
            program.job.Hour = now.tm_hour;
            program.job.Minute = now.tm_min;
            window.timer1()->setInterval(10);
            window.timer1()->start();
            if (QTest::qWaitFor([&] { return CountLines(window, "Backup finished at: ") >= 3; },
                                3000))
                break;
        }
        window.timer1()->stop();
        QVERIFY(CountLines(window, "Backup finished at: ") >= 3);
    }
};

QTEST_MAIN(BackupControlsTest)
#include "backup_controls_test.moc"
