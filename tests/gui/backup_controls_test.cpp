/*
 * Runs whole backups through the main window, onto a virtual tape drive in a temporary directory.
 * The sources and the drive are prepared before the window opens. The test then waits for the
 * start button and puts the include list straight into the job. A started backup runs to its end
 * inside the click or trigger, so results are read right after it, from the protocol lines the
 * window shows and from the drive. A timer answers or records boxes meanwhile, because an open box
 * holds the starting call.
 */
#include "common/date_time.h"
#include "gui/main_window.h"
#include "job/job_options.h"
#include "shell/program_dir.h"
#include "tape/tape_device.h"
#include "tape/virtual_drive.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>

using reelkeep::Shown;
using reelkeep::gui::MainWindow;

namespace {

// Counts by the start of the line only: rfind with position 0 can match nowhere but at the first
// character, so the same words further along a line do not count. The numbers add up over all
// backups since the log was last emptied.
int CountLines(MainWindow& window, const std::string& prefix) {
    const auto lines = window.program().host.Lines(Shown::ProtocolLog);
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

} // namespace

// Each test builds its own fixture, so tapes, job and protocol of one do not reach the other.
class BackupControlsTest : public QObject {
    Q_OBJECT

  private slots:
    // The button, the menu item and the minute tick all run the core's backup on the
    // window's drive; the job controls, the e-mail option among them, come back after it.
    void startsFromButtonMenuAndTimer() {
        reelkeep::test::WindowFixture fixture;
        const reelkeep::test::TempDir& dir = fixture.dir;
        reelkeep::MakeDirectories(dir / "src/");
        reelkeep::test::WriteFile(dir / "src/file.txt", "some data");
        reelkeep::VirtualDrive(dir / "vtape/").EnsureCreated();

        MainWindow& window = fixture.Open();
        reelkeep::Program& program = window.program();
        auto* start = window.control<QPushButton>("startBackupButton");
        // The window starts busy and enables the button from its event loop, so the wait has to
        // run that loop; a click before then would do nothing.
        QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, 10000));
        program.job.IncludeList = {dir / "src/"};
        // Keeps the minute tick from adding a backup of its own to the counts below.
        program.job.AutostartBackup = false;

        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(CountLines(window, "Backup finished at: "), 1);
        // The tape now holds the first backup's set: the second asks before overwriting it,
        // with No as the default button.
        bool asked = false;
        // trigger() does not return while the question is open, so the answer has to come from a
        // timer that fires in the box's own event loop.
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Ticks before the box is up, or with another box in front, leave everything alone.
            if (box == nullptr || !box->text().contains("Overwrite it?")) return;
            // Noted before the click, while the box still exists; checked once the trigger has
            // returned.
            asked = box->defaultButton() == box->button(QMessageBox::No);
            box->button(QMessageBox::Yes)->click();
        });
        answerer.start(20);
        window.findChild<QAction*>("actionStartBackup")->trigger();
        answerer.stop();
        QVERIFY(asked);
        QCOMPARE(CountLines(window, "Backup finished at: "), 2);
        QVERIFY(window.control<QCheckBox>("sendMailBox")->isEnabled());
        QVERIFY(start->isEnabled());

        // The tick at the set minute of a ticked day.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The time is read anew for each attempt, as the minute may turn between reading it
            // and the tick: set to 12:34 just before 12:35, the first attempt finds no match and
            // the second sets 12:35.
            const std::tm now =
                reelkeep::LocalTimeOf(reelkeep::DateTimeFromUnix(std::chrono::system_clock::now()));
            program.job.AutostartBackup = true;
            program.job.Hour = now.tm_hour;
            program.job.Minute = now.tm_min;
            // Ticks every 10 ms instead of once a minute. More than one may fall in the set
            // minute, so the checks ask for at least three finished backups, not exactly three.
            window.timer1()->setInterval(10);
            window.timer1()->start();
            if (QTest::qWaitFor([&] { return CountLines(window, "Backup finished at: ") >= 3; },
                                3000))
                break;
        }
        window.timer1()->stop();
        QVERIFY(CountLines(window, "Backup finished at: ") >= 3);
    }

    // A backup over two cartridges of the magazine runs through without a box: each tape
    // change takes the cartridge the loader put in.
    void spansCartridgesWithoutAskingForThem() {
        reelkeep::test::WindowFixture fixture;
        const reelkeep::test::TempDir& dir = fixture.dir;
        reelkeep::MakeDirectories(dir / "src/");
        std::string data(1200000, '\0');
        // The start value must not be zero, since shifts and XORs of zero stay zero. Being fixed,
        // it gives the same file in every run.
        std::uint32_t x = 2463534242u; // bytes no packing shrinks
        for (char& c : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x >> 24);
        }
        reelkeep::test::WriteFile(dir / "src/big.bin", data);
        reelkeep::VirtualDrive drive(dir / "vtape/");
        drive.EnsureCreated(4);
        reelkeep::VirtualDriveSettings settings = drive.ReadSettings();
        // Data size and capacity belong together: the file must overflow the first cartridge and
        // fit on two, or the counts at the end no longer hold.
        settings.Capacity = 30 * reelkeep::kTapeBlockSize; // 20 data blocks per cartridge
        drive.WriteSettings(settings);
        // The loader goes on from the loaded cartridge, so starting at tape1 makes tape2 the next
        // one.
        drive.Load("tape1");

        MainWindow& window = fixture.Open({"--tape", dir / "vtape/"});
        auto* start = window.control<QPushButton>("startBackupButton");
        QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, 10000));
        window.program().job.IncludeList = {dir / "src/"};
        window.program().job.AutostartBackup = false;

        QStringList boxes;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&boxes] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->text();
                // An unexpected box is closed by its default button, or by OK if it has none, so
                // that the test fails with the box's text instead of waiting on it.
                box->button(box->defaultButton() ? box->standardButton(box->defaultButton())
                                                 : QMessageBox::Ok)
                    ->click();
            }
        });
        answerer.start(20);
        QTest::mouseClick(start, Qt::LeftButton);
        answerer.stop();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("\n")));
        QCOMPARE(CountLines(window, "Backup finished at: "), 1);
        QCOMPARE(CountLines(window, "Autoloader: the drive holds the next cartridge (blank)"), 1);
        QCOMPARE(CountLines(window, "Tape 2 at "), 1);
        // Read through the test's own drive object, which looks at the same directory as the
        // window's drive.
        QCOMPARE(drive.ReadStatus().Loaded, std::string("tape2"));
    }
};

QTEST_MAIN(BackupControlsTest)
#include "backup_controls_test.moc"
