/*
 * Runs the tape actions of the main window on a virtual drive and checks their effect both in the
 * window and in the cartridge's image file. Boxes are answered by a callback queued before the
 * action is triggered. The tests read and alter the image directly, so their offsets depend on the
 * 32768-byte block and on soft compression being off.
 */
#include "backup/backup_run.h"
#include "gui/main_window.h"
#include "gui/tape_info_dialog.h"
#include "job/job_options.h"
#include "tape/tape_state.h"
#include "tape/virtual_drive.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "window_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using reelkeep::Shown;
using reelkeep::gui::MainWindow;
using reelkeep::gui::TTape_Info;

namespace {

std::string BlockZero(const std::string& image) {
    std::ifstream in(image, std::ios::binary);
    std::string bytes(32768, '\0');
    in.read(bytes.data(), bytes.size());
    // A missing file or one shorter than a block fails the read and gives an empty string, never a
    // partly filled block.
    return in ? bytes : std::string();
}

} // namespace

class TapeMenuTest : public QObject {
    Q_OBJECT

  private:
    reelkeep::test::WindowFixture fixture_;
    // Refers into `fixture_`, which must therefore stay declared before it.
    const reelkeep::test::TempDir& dir_ = fixture_.dir;
    MainWindow* window_ = nullptr;

    QAction* Action(const char* name) { return window_->findChild<QAction*>(name); }

  private slots:
    void init() { window_ = &fixture_.Open(); }
    void cleanup() {
        window_ = nullptr;
        fixture_.Close();
    }

    void formatThenPositionOnTheVirtualDrive() {
        QAction* format = Action("actionFormatTape");
        QVERIFY(format && format->isEnabled());
        format->trigger();
        const std::string block = BlockZero(dir_ / "vtape/tape1.img");
        // 0x0b is 11, the length of "Empty Tape " with its trailing space; with the two leading
        // bytes that makes 13. The literal is split because the E would otherwise be read as
        // another hex digit of the escape.
        QCOMPARE(QByteArray::fromStdString(block.substr(8, 13)), QByteArray("\xff\x0b"
                                                                            "Empty Tape ",
                                                                            13));
        QVERIFY(window_->windowTitle().startsWith("Reelkeep 2005  <Empty Tape from: "));
        QCOMPARE(window_->statusBar()->currentMessage(), QString("Tape Formated"));

        QStringList boxes;
        reelkeep::test::AnswerNextBox(QMessageBox::Ok, &boxes);
        Action("actionGetTapePosition")->trigger();
        // Block 0 holds the description just written, so the tape stands at block 1.
        QCOMPARE(boxes, QStringList{"Tape at Block: 1"});
        QVERIFY(!Action("actionSetFilemarks")->isEnabled());
    }

    void checkTapeNamesDamageInTheProtocolAndSaysSo() {
        reelkeep::Program& program = window_->program();
        const std::string source = dir_ / "src/";
        std::filesystem::create_directories(source);
        // Each file is 5000 times the first letter of its name, and is closed at the end of the
        // statement, before the backup reads it.
        for (const char* name : {"a.txt", "b.txt"})
            std::ofstream(source + name) << std::string(5000, name[0]);
        program.job.IncludeList = {source};
        // Uncompressed data lies on the tape byte for byte, which the offset used below depends
        // on.
        program.job.Softcompression = false;
        program.tape.Unattended = true;
        QVERIFY(reelkeep::StartBackupRun(program));

        QStringList boxes;
        reelkeep::test::AnswerNextBox(QMessageBox::Ok, &boxes);
        // The undamaged set has to pass first, so that the later failure can only come from the
        // altered byte.
        Action("actionCheckTape")->trigger();
        QCOMPARE(boxes, QStringList{"Every file of the tape set reads back as it was saved."});

        // A byte of b.txt's data, which follows a.txt's record in block 1.
        {
            // Opening for both reading and writing keeps the image's content; the enclosing scope
            // closes the file, so the byte is written before the next check.
            std::fstream image(dir_ / "vtape/tape1.img",
                               std::ios::in | std::ios::out | std::ios::binary);
            // Block 0, 296 bytes ahead of each of the two files' data, the first file's 5000 bytes
            // and 100 more: 32768 + 592 + 5000 + 100 = 38460. The '!' occurs in neither file, so
            // the byte is sure to change.
            image.seekp(32768 + 2 * 296 + 5000 + 100);
            image.put('!');
        }
        boxes.clear();
        reelkeep::test::AnswerNextBox(QMessageBox::Ok, &boxes);
        Action("actionCheckTape")->trigger();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].startsWith("1 files of the tape set are damaged or unreadable"));
        const auto protocol = program.host.Lines(Shown::ProtocolLog);
        // Either name is accepted, so the test doesn't depend on the order in which the two files
        // were saved.
        const bool named = std::any_of(protocol.begin(), protocol.end(), [&](const auto& line) {
            return line.find("Damaged on tape: ") == 0 &&
                   (line.ends_with("a.txt") || line.ends_with("b.txt"));
        });
        QVERIFY(named);
    }

    void tapeInfoShowsTheDriveAndHidesOnOk() {
        Action("actionTapeInfo")->trigger();
        auto* info = window_->findChild<TTape_Info*>("Tape_Info");
        QVERIFY(info && info->isVisible());
        QCOMPARE(info->windowTitle(), QString("Tape Info"));
        // 4294967296 is 2^32 bytes, or 131072 blocks of 32768.
        QCOMPARE(info->Value("Capacity"), QString("4294967296"));
        QCOMPARE(info->Value("BlockSize"), QString("32768"));
        QCOMPARE(info->Value("WriteProtected"), QString("Off"));
        QCOMPARE(info->Value("Device"), QString::fromStdString(dir_ / "vtape/ (cartridge tape1)"));

        // A drive that reports no capacity: the window says why.
        reelkeep::VirtualDrive drive(dir_ / "vtape/");
        // The settings are read first, so that writing them back changes the one flag and keeps
        // the rest.
        reelkeep::VirtualDriveSettings settings = drive.ReadSettings();
        settings.CapacityUnknown = true;
        drive.WriteSettings(settings);
        Action("actionTapeInfo")->trigger();
        // Put back before the comparisons, because a failing QCOMPARE leaves the function at once.
        // The dialog still shows what it read when triggered.
        settings.CapacityUnknown = false;
        drive.WriteSettings(settings);
        QCOMPARE(info->Value("Capacity"), QString("unknown"));
        QCOMPARE(info->Value("Remaining"), QString("unknown"));
        QCOMPARE(info->Value("CapacityNote"),
                 QString("The drive reports no tape capacity (the virtual drive is set to report "
                         "none); tapes are changed at the drive's early warning."));
        if (const char* shots = std::getenv("REELKEEP_SCREENSHOT_DIR"))
            info->grab().save(QString(shots) + "/tape_info.png");
        // OK hides the dialog without destroying it, so `info` can still be asked afterwards.
        info->findChild<QPushButton*>("BitBtn1")->click();
        QVERIFY(!info->isVisible());
    }
};

QTEST_MAIN(TapeMenuTest)
#include "tape_menu_test.moc"
