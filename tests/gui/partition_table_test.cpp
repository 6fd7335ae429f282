/*
 * Drives the disk selection dialog through the real main window, using two image files in place of
 * disks. One image gets a partition table from sfdisk and the other stays blank, so switching
 * between them must change both the grid and the labels. The images and the disk list are set up
 * before the window opens, and the final check reads the window's job.
 */
#include "disk_fixture.h"
#include "gui/main_window.h"
#include "gui/partition_table_dialog.h"
#include "job/job_options.h"
#include "window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

using reelkeep::gui::MainWindow;
using reelkeep::gui::TPartition_Table;

class PartitionTableTest : public QObject {
    Q_OBJECT

  private slots:
    // "Disk" opens "Harddisk select" on disk 0; another disk shows its own table; OK makes the
    // chosen disk the one include line.
    void pickABackupSourceDisk() {
        reelkeep::test::WindowFixture fixture;
        const reelkeep::test::TempDir& dir = fixture.dir;
        const std::string partitioned = dir / "partitioned.img";
        const std::string blank = dir / "blank.img";
        reelkeep::test::MakeImage(partitioned, 20000);
        // Each line gives start, size and type in sectors: the first partition ends before 6144
        // and the second before 10240, so both fit in the 20000-sector image without overlapping.
        reelkeep::test::WriteFile(dir / "table", "label: dos\n2048,4096,c\n8192,2048,83\n");
        QVERIFY(
            reelkeep::test::Shell("sfdisk -q '" + partitioned + "' < '" + (dir / "table") + "'"));
        reelkeep::test::MakeImage(blank, 16065 * 2);
        reelkeep::test::DiskList disks({partitioned, blank});

        MainWindow& window = fixture.Open();
        auto* diskButton = window.control<QPushButton>("addDiskButton");
        // A disabled button ignores clicks, so the test waits up to 10 seconds for it.
        QVERIFY(QTest::qWaitFor([&] { return diskButton->isEnabled(); }, 10000));
        QTest::mouseClick(diskButton, Qt::LeftButton);

        auto* dialog = window.findChild<TPartition_Table*>("Partition_Table");
        QVERIFY(dialog != nullptr && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Harddisk select"));
        QCOMPARE(dialog->selector()->maximum(), 1);
        QCOMPARE(dialog->grid()->columnCount(), 11);
        QCOMPARE(dialog->grid()->rowCount(), 2);
        QCOMPARE(dialog->grid()->item(1, 0)->text(), QString("2"));
        // Row 1 is the second partition, whose start sector was written as 8192.
        QCOMPARE(dialog->grid()->item(1, 9)->text(), QString("8192"));
        QCOMPARE(dialog->findChild<QLabel*>("Partition_Table.Label10")->text(), QString("512"));

        dialog->selector()->setValue(1);
        QCOMPARE(dialog->grid()->rowCount(), 0);
        QCOMPARE(dialog->findChild<QLabel*>("Partition_Table.Label7")->text(), QString("2"));
        // 16065 * 2 = 32130 sectors of 512 bytes are 16450560 bytes; divided by 1048576 that
        // rounds to 15.69.
        QCOMPARE(dialog->findChild<QLabel*>("Partition_Table.Label11")->text(),
                 QString("15.69 (Mega Bytes)"));
        if (const char* shot = std::getenv("REELKEEP_SCREENSHOT")) dialog->grab().save(shot);

        // "Disk" again while the dialog is open shows disk 0 afresh.
        QTest::mouseClick(diskButton, Qt::LeftButton);
        QCOMPARE(dialog->selector()->value(), 0);
        QCOMPARE(dialog->grid()->rowCount(), 2);
        // Reopening reset the selector to 0, so disk 1 is chosen again before OK.
        dialog->selector()->setValue(1);

        QTest::mouseClick(dialog->findChild<QPushButton*>("Partition_Table.BitBtn1"),
                          Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(window.program().job.IncludeList, std::vector<std::string>{"harddisk 1"});
    }
};

QTEST_MAIN(PartitionTableTest)
#include "partition_table_test.moc"
