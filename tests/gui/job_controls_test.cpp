#include "common/ini_file.h"
#include "gui/file_select_dialog.h"
#include "gui/main_window.h"
#include "job/job_options.h"
#include "temp_dir.h"

#include "modal_answer.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <sys/stat.h>

using reelkeep::IniFile;
using reelkeep::gui::TFile_Select;
using reelkeep::gui::THauptmenu;

class JobControlsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<reelkeep::test::TempDir> dir_;
    std::unique_ptr<THauptmenu> window_;

    std::string JobFile() const { return *dir_ / "jobs.job"; }
    std::string Key(const char* section, const char* key) const {
        return IniFile::Load(JobFile()).ReadString(section, key, "<missing>");
    }

  private slots:
    void init() {
        dir_ = std::make_unique<reelkeep::test::TempDir>();
        window_ = std::make_unique<THauptmenu>(dir_->path(), std::vector<std::string>{});
        window_->show();
        // The first tick ends the start-up busy state that keeps the job controls disabled.
        window_->timer2()->start(0);
        QTRY_VERIFY(window_->control<QCheckBox>("CheckBox2")->isEnabled());
    }
    void cleanup() {
        window_.reset();
        dir_.reset();
    }

    void controlChangesAutoSaveThroughTheWindow() {
        QCOMPARE(Key("Options", "Append"), std::string("0")); // the start created the job
        auto* append = window_->control<QCheckBox>("CheckBox2");
        QVERIFY(append);
        append->click();
        QCOMPARE(Key("Options", "Append"), std::string("1"));

        window_->control<QSpinBox>("SpinEdit2")->setValue(5);
        QCOMPARE(Key("Backup_Time", "Minute"), std::string("5"));
        QCOMPARE(window_->control<QLabel>("Label1")->text(), QString("21:5"));

        // The mail option shows the "Email" page, whose fields save as they are typed.
        auto* pages = window_->control<QTabWidget>("PageControl1");
        QVERIFY(!pages->isTabVisible(5));
        window_->control<QCheckBox>("CheckBox8")->click();
        QVERIFY(pages->isTabVisible(5));
        QCOMPARE(Key("Options", "Send Protocoll Email after Backup"), std::string("1"));
        QTest::keyClicks(window_->control<QLineEdit>("eTo"), "ops@example.org");
        QCOMPARE(Key("Email Settings", "To"), std::string("ops@example.org"));

        QTest::keyClicks(window_->control<QLineEdit>("Edit2"), "8080");
        QCOMPARE(Key("Proxy Settings", "Proxy Port"), std::string("08080"));
        QCOMPARE(window_->program().job.HttpProxyPort, 8080);

        // The code page of names on tapes written on Windows: saved, and read by the next run.
        auto* codePage = window_->control<QComboBox>("NameCodePage");
        QVERIFY(codePage);
        QCOMPARE(codePage->currentText(), QString("cp1252"));
        codePage->setCurrentText("cp850");
        QCOMPARE(Key("Restore Settings", "Name Code Page"), std::string("cp850"));
        QCOMPARE(window_->program().state.NameCodePage, std::string("cp850"));
    }

    void aJobFileThatCannotBeWrittenShowsAnError() {
        ::chmod(JobFile().c_str(), 0444);
        QStringList seen;
        reelkeep::test::AnswerNextBox(QMessageBox::Ok, &seen, true);
        window_->control<QCheckBox>("CheckBox2")->click();
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen[0].startsWith("Error: Cannot create/write file " +
                                    QString::fromStdString(JobFile())),
                 qPrintable(seen[0]));
        QCOMPARE(Key("Options", "Append"), std::string("0"));
    }

    void thePickerAddsTheSelectedFolderToTheIncludeList() {
        window_->findChild<QAction*>("actionAddDirDrive")->trigger();
        auto* picker = window_->findChild<TFile_Select*>("File_Select");
        QVERIFY(picker && picker->isVisible());
        QCOMPARE(picker->windowTitle(), QString("Dir / Drive Select"));
        auto* add = picker->findChild<QPushButton*>("File_Select.BitBtn1");
        QVERIFY(add->isVisible());
        QVERIFY(!picker->findChild<QPushButton*>("File_Select.BitBtn3")->isVisible());

        std::string folder = dir_->path();
        folder.pop_back(); // the tree names folders without the trailing "/"
        picker->tree()->setCurrentIndex(picker->model()->index(QString::fromStdString(folder)));
        QCOMPARE(picker->findChild<QLineEdit*>("File_Select.Edit1")->text(),
                 QString::fromStdString(dir_->path()));
        add->click();
        picker->tree()->setCurrentIndex(picker->model()->index("/"));
        add->click();
        const QStringList lines =
            window_->control<QPlainTextEdit>("Memo5")->toPlainText().split('\n');
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{QString::fromStdString(dir_->path()), "/"}));
        QCOMPARE(window_->program().job.IncludeList.back(), std::string("/"));
    }

    void typedListLinesReachTheJob() {
        auto* memo = window_->control<QPlainTextEdit>("Memo1");
        memo->setFocus();
        QTest::keyClicks(memo, "/var/Cache/");
        QCOMPARE(window_->program().job.ExcludeList, (std::vector<std::string>{"/var/Cache/"}));
    }
};

QTEST_MAIN(JobControlsTest)
#include "job_controls_test.moc"
