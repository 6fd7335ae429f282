#include "../core/restore_fixture.h"
#include "gui/main_window.h"
#include "job/job_options.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

using reelkeep::gui::THauptmenu;

class RestoreControlsTest : public QObject {
    Q_OBJECT

  private slots:
    // The pages' buttons and the tree run the core's catalog load, restore and verify on the
    // window's drive.
    void loadPickRestoreAndVerify() {
        ::unsetenv("REELKEEP_TAPE");
        reelkeep::test::RestoreFixture f; // a written set on the virtual drive in f.dir
        f.WriteSet();
        THauptmenu window(f.dir.path(), {});
        window.program().state.TapeDevicePath = f.dir / "vtape/";
        window.show();
        // The controls come alive with the first timer tick after the start.
        auto* load = window.control<QPushButton>("BitBtn14");
        QVERIFY(QTest::qWaitFor([&] { return load->isEnabled(); }, 10000));

        QTest::mouseClick(load, Qt::LeftButton);
        auto* tree = window.control<QTreeWidget>("TreeView1");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->text(0), QString("/"));
        QVERIFY(window.statusBar()->currentMessage().startsWith("Catalog createt in "));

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
        tree->setCurrentItem(item);
        emit tree->itemDoubleClicked(item, 0);
        const auto list = window.program().host.Lines("Memo3");
        QCOMPARE(list, std::vector<std::string>{sub + "/"});

        window.program().job.RestoreOptions = 2;
        window.program().job.RestorePath = f.target.path();
        window.findChild<QAction*>("actionStartRestore")->trigger();
        QVERIFY(reelkeep::test::ReadFile(f.Restored("sub/big.bin")) == f.files[2].second);
        QVERIFY(!reelkeep::test::Exists(f.Restored("a.txt")));

        QTest::mouseClick(window.control<QPushButton>("Button3"), Qt::LeftButton);
        const auto report = window.program().host.Lines("Memo4");
        QVERIFY(std::find(report.begin(), report.end(), "6 Files OK") != report.end());
    }
};

QTEST_MAIN(RestoreControlsTest)
#include "restore_controls_test.moc"
