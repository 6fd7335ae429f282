#include "gui/main_window.h"
#include "gui/restore_dialog.h"
#include "job/job_options.h"
#include "restore_fixture.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <QTreeWidget>
#include <cstdlib>

using reelkeep::Shown;
using reelkeep::gui::MainWindow;

namespace {

// Chooses `directory` in the Verify page's directory picker once it is open.
void ChooseDirectoryInPicker(const QString& directory) {
    auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (picker == nullptr || picker->objectName() != "VerifyAgainstPicker") {
        QTimer::singleShot(10, [directory] { ChooseDirectoryInPicker(directory); });
        return;
    }
    picker->setDirectory(directory);
    picker->selectFile(directory);
    static_cast<QDialog*>(picker)->accept(); // as its Choose button does
}

} // namespace

class RestoreControlsTest : public QObject {
    Q_OBJECT

  private slots:
    // The pages' buttons and the tree run the core's catalog load, restore and verify on the
    // window's drive.
    void loadPickRestoreAndVerify() {
        reelkeep::test::RestoreFixture f; // a written set on the virtual drive in f.dir
        f.WriteSet();
        reelkeep::test::WindowFixture fixture(f.dir);
        MainWindow& window = fixture.Open();
        // The controls come alive with the first timer tick after the start.
        auto* load = window.control<QPushButton>("loadCatalogButton");
        QVERIFY(QTest::qWaitFor([&] { return load->isEnabled(); }, 10000));

        QTest::mouseClick(load, Qt::LeftButton);
        auto* tree = window.control<QTreeWidget>("restoreTree");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->text(0), QString("/"));
        QVERIFY(window.statusBar()->currentMessage().startsWith("Catalog createt in "));
        // The tree opens down to the source directory, where the choice begins.
        const auto sourceParts =
            QString::fromStdString(f.source.path()).split('/', Qt::SkipEmptyParts);
        {
            QTreeWidgetItem* open = tree->topLevelItem(0);
            for (const auto& part : sourceParts) {
                QVERIFY2(open->isExpanded(), qPrintable(open->text(0)));
                QCOMPARE(open->childCount(), 1);
                open = open->child(0);
                QCOMPARE(open->text(0), part);
            }
            QVERIFY(open->isExpanded()); // the first level with a choice is in view
            QVERIFY(open->childCount() > 1);
        }
        if (const char* shots = std::getenv("REELKEEP_SCREENSHOT_DIR")) {
            window.control<QTabWidget>("pages")->setCurrentIndex(1);
            window.grab().save(QString(shots) + "/restore_tree.png");
        }

        // Down to the source's "sub" directory, then a double click puts it on the list.
        QTreeWidgetItem* item = tree->topLevelItem(0);
        const std::string sub = f.source / "sub";
        for (const auto& part : QString::fromStdString(sub).split('/', Qt::SkipEmptyParts)) {
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; i < item->childCount(); ++i)
                if (item->child(i)->text(0) == part) next = item->child(i);
            QVERIFY2(next != nullptr, qPrintable(part));
            item = next;
        }
        item->setExpanded(true);
        tree->scrollToItem(item);
        // A real double click: press and release, then the second press.
        const QPoint at = tree->visualItemRect(item).center();
        QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        const auto list = window.program().host.Lines(Shown::RestoreList);
        QCOMPARE(list, std::vector<std::string>{sub + "/"});
        // Choosing keeps the tree as the user opened it.
        QVERIFY(item->isExpanded());
        QVERIFY(tree->topLevelItem(0)->isExpanded());

        window.program().job.RestoreOptions = 2;
        window.program().job.RestorePath = f.target.path();
        window.findChild<QAction*>("actionStartRestore")->trigger();
        QVERIFY(reelkeep::test::ReadFile(f.Restored("sub/big.bin")) == f.files[2].second);
        QVERIFY(!reelkeep::test::Exists(f.Restored("a.txt")));

        QTest::mouseClick(window.control<QPushButton>("startVerifyButton"), Qt::LeftButton);
        const auto report = window.program().host.Lines(Shown::VerifyReport);
        QVERIFY(std::find(report.begin(), report.end(), "6 Files OK") != report.end());
    }

    // A restore that leaves selected files behind ends with a box naming how many; the Verify
    // page's "Compare with files restored to:" takes the directory from its picker and the
    // verify run compares the restored copy there.
    void restoreEndBoxAndVerifyAgainstTheRestoredCopy() {
        reelkeep::test::RestoreFixture f;
        f.WriteSet();
        reelkeep::test::WindowFixture fixture(f.dir);
        MainWindow& window = fixture.Open();
        auto* start = window.control<QPushButton>("startRestoreButton");
        QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, 10000));

        const std::string copy = f.target / "copy";
        window.program().job.RestoreOptions = 2;
        window.program().job.RestorePath = copy;
        // Typed into the restore list, as the user does.
        window.control<QPlainTextEdit>("restoreList")
            ->setPlainText(QString::fromStdString(f.source.path() + "\n/no/such/file"));
        QStringList seen;
        reelkeep::test::AnswerNextBox(QMessageBox::Ok, &seen);
        window.findChild<QAction*>("actionStartRestore")->trigger();
        QCOMPARE(seen, QStringList{QString::fromStdString(reelkeep::NotRestoredText(1))});
        QVERIFY(reelkeep::test::ReadFile(copy + "/" + (f.source / "a.txt").substr(1)) == "alpha\n");

        // The source changes; the copy does not.
        reelkeep::test::WriteFile(f.source / "a.txt", "changed at the source\n");
        auto* against = window.control<QLineEdit>("VerifyAgainst");
        QVERIFY(against != nullptr);
        QVERIFY(against->text().isEmpty());
        QTimer::singleShot(0, [copy] { ChooseDirectoryInPicker(QString::fromStdString(copy)); });
        QTest::mouseClick(window.control<QPushButton>("VerifyAgainstPick"), Qt::LeftButton);
        QCOMPARE(against->text(), QString::fromStdString(copy));
        QCOMPARE(window.program().state.VerifyAgainst, copy);
        QTest::mouseClick(window.control<QPushButton>("startVerifyButton"), Qt::LeftButton);
        auto report = window.program().host.Lines(Shown::VerifyReport);
        QVERIFY(std::find(report.begin(), report.end(), "6 Files OK") != report.end());

        // Emptied, the field compares the files at their own places again.
        against->clear();
        QTest::mouseClick(window.control<QPushButton>("startVerifyButton"), Qt::LeftButton);
        report = window.program().host.Lines(Shown::VerifyReport);
        QVERIFY(std::find(report.begin(), report.end(), "5 Files OK") != report.end());

        // A directory that is not there is refused with a box, and the tape is not read.
        const std::string nowhere = f.target / "nowhere";
        against->setText(QString::fromStdString(nowhere));
        seen.clear();
        reelkeep::test::AnswerNextBox(QMessageBox::Ok, &seen);
        QTest::mouseClick(window.control<QPushButton>("startVerifyButton"), Qt::LeftButton);
        QCOMPARE(seen, QStringList{QString::fromStdString("There is no directory " + nowhere +
                                                          " to compare the tape's files with.")});
        QVERIFY(window.program().host.Lines(Shown::VerifyReport) == report);
    }

    // The question shows the whole target path and answers for the remaining files too.
    void restoreDialogShowsTheWholePathAndAnswersForAll() {
        const QString target = "/srv/restore/home/somebody/projects/2026/a-rather-long-"
                               "directory-name/and/below/it/the/file-with-a-long-name.tar.gz";
        const struct {
            const char* button;
            bool path;
            bool forAll;
        } answers[] = {{"Restoredialog.OK", true, false},
                       {"Restoredialog.Yestoall", true, true},
                       {"Restoredialog.Notoall", false, true},
                       {"Restoredialog.Cancel", false, false}};
        for (const auto& a : answers) {
            QWidget parent;
            reelkeep::gui::RestoreDialog dialog(&parent, target);
            QTimer::singleShot(0, [&] {
                auto* edit = dialog.findChild<QLineEdit*>("Restoredialog.Edit");
                QVERIFY(edit);
                QVERIFY(edit->width() >= edit->fontMetrics().horizontalAdvance(target));

                if (const char* shots = std::getenv("REELKEEP_SCREENSHOT_DIR"))
                    dialog.grab().save(QString(shots) + "/restore_dialog.png");
                dialog.findChild<QPushButton*>(a.button)->click();
            });
            const auto answer = dialog.Ask();
            QCOMPARE(answer.path.has_value(), a.path);
            if (a.path) QCOMPARE(QString::fromStdString(*answer.path), target);
            QCOMPARE(answer.forAll, a.forAll);
        }

        // A path wider than the screen stands whole above the field, wrapped after directories.
        const QString longer = target + "/" + QString(150, 'x') + "/the-file-itself.txt";
        QWidget parent;
        reelkeep::gui::RestoreDialog dialog(&parent, longer);
        auto* whole = dialog.findChild<QLabel*>("Restoredialog.Path");
        QVERIFY(whole && whole->wordWrap());
        QCOMPARE(QString(whole->text()).remove(QChar(0x200B)), longer);
        dialog.findChild<QLineEdit*>("Restoredialog.Edit")->setText("/tmp/typed.txt");
        QCOMPARE(QString(whole->text()).remove(QChar(0x200B)), QString("/tmp/typed.txt"));
        if (const char* shots = std::getenv("REELKEEP_SCREENSHOT_DIR")) {
            dialog.findChild<QLineEdit*>("Restoredialog.Edit")->setText(longer);
            dialog.adjustSize();
            dialog.grab().save(QString(shots) + "/restore_dialog_long.png");
        }
    }
};

QTEST_MAIN(RestoreControlsTest)
#include "restore_controls_test.moc"
