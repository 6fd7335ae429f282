/*
 * Works the window's job controls with simulated clicks and keys and checks that each change
 * reaches the job in memory and the job file on disk. Every test gets a new fixture with its own
 * directory, and init waits until the controls are enabled. Saving happens inside the click or key
 * press, so the file is read right afterwards without waiting. The later tests cover the folder
 * picker, which stays open beside the window, and the file dialog, which holds the call that
 * opened it until a timer closes it.
 */
#include "common/ini_file.h"
#include "gui/file_select_dialog.h"
#include "gui/main_window.h"
#include "job/job_options.h"
#include "scoped_env.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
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

#include <cstdlib>
#include <sys/stat.h>

using reelkeep::IniFile;
using reelkeep::gui::MainWindow;
using reelkeep::gui::TFile_Select;

// fixture_ owns the window and the directory; the two plain pointers only borrow from it and are
// valid between init and cleanup.
class JobControlsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<reelkeep::test::WindowFixture> fixture_;
    const reelkeep::test::TempDir* dir_ = nullptr;
    MainWindow* window_ = nullptr;

    std::string JobFile() const { return *dir_ / "jobs.job"; }
    // Loads the file from disk at each call, so it shows what was really saved and not what the
    // window remembers. The default "<missing>" tells an absent key from one saved with an empty
    // value.
    std::string Key(const char* section, const char* key) const {
        return IniFile::Load(JobFile()).ReadString(section, key, "<missing>");
    }

  private slots:
    // Runs before each test, so a test starts with a freshly created job and not with the settings
    // of the one before.
    void init() {
        fixture_ = std::make_unique<reelkeep::test::WindowFixture>();
        dir_ = &fixture_->dir;
        window_ = &fixture_->Open();
        // The first tick ends the start-up busy state that keeps the job controls disabled.
        window_->timer2()->start(0);
        // The zero timer fires only once events are processed, which this waiting check does. One
        // job control stands for all of them.
        QTRY_VERIFY(window_->control<QCheckBox>("appendToSet")->isEnabled());
    }
    void cleanup() {
        // The borrowed pointers go first, so none is left pointing into a destroyed fixture.
        window_ = nullptr;
        dir_ = nullptr;
        fixture_.reset();
    }

    void controlChangesAutoSaveThroughTheWindow() {
        QCOMPARE(Key("Options", "Append"), std::string("0")); // the start created the job
        auto* append = window_->control<QCheckBox>("appendToSet");
        QVERIFY(append);
        append->click();
        QCOMPARE(Key("Options", "Append"), std::string("1"));

        // The minute is shown without a leading zero, as 5 and not 05; the 21 is the hour the new
        // job starts with.
        window_->control<QSpinBox>("scheduleMinute")->setValue(5);
        QCOMPARE(Key("Backup_Time", "Minute"), std::string("5"));
        QCOMPARE(window_->control<QLabel>("scheduleLabel")->text(), QString("21:5"));

        // The mail option shows the "Email" page, whose fields save as they are typed.
        auto* pages = window_->control<QTabWidget>("pages");
        // Index 5 is the "Email" page. A hidden tab keeps its index, so the same number serves
        // before and after the click.
        QVERIFY(!pages->isTabVisible(5));
        window_->control<QCheckBox>("sendMailBox")->click();
        QVERIFY(pages->isTabVisible(5));
        QCOMPARE(Key("Options", "Send Protocoll Email after Backup"), std::string("1"));
        // The keys arrive one at a time, each changing the field; the file must hold the whole
        // address after the last one.
        QTest::keyClicks(window_->control<QLineEdit>("eTo"), "ops@example.org");
        QCOMPARE(Key("Email Settings", "To"), std::string("ops@example.org"));

        QTest::keyClicks(window_->control<QLineEdit>("proxyPort"), "8080");
        // File and job differ in form: the file has 08080 with a leading zero, the job the plain
        // number 8080.
        QCOMPARE(Key("Proxy Settings", "Proxy Port"), std::string("08080"));
        QCOMPARE(window_->program().job.HttpProxyPort, 8080);

        // The code page of names on tapes written on Windows: saved, and read by the next run.
        auto* codePage = window_->control<QComboBox>("NameCodePage");
        QVERIFY(codePage);
        QCOMPARE(codePage->currentText(), QString("cp1252"));
        // In a list that cannot be edited this selects only a text that is among its items; with
        // any other the choice would stay and the checks below would fail.
        codePage->setCurrentText("cp850");
        QCOMPARE(Key("Restore Settings", "Name Code Page"), std::string("cp850"));
        // Unlike the other options here, the code page is looked up in the program's state and not
        // in the job.
        QCOMPARE(window_->program().state.NameCodePage, std::string("cp850"));

        // The backup level on the Backup page: saved, and the level of the next run.
        auto* level = window_->control<QComboBox>("BackupLevel");
        QVERIFY(level);
        QCOMPARE(level->currentText(), QString("Full"));
        level->setCurrentText("Incremental");
        QCOMPARE(Key("Options", "Backup Level"), std::string("Incremental"));
        QCOMPARE(window_->program().job.Level, std::string("Incremental"));
    }

    // One passphrase in three forms: masked in its field, plain in the job in memory, sealed in
    // the file.
    void encryptionOptionsSaveWithThePassphraseSealed() {
        // The key that seals the passphrase is made here, not in the user's configuration.
        const reelkeep::test::ScopedEnv config("XDG_CONFIG_HOME", *dir_ / "config");
        auto* encrypt = window_->control<QCheckBox>("encryptBox");
        QVERIFY(encrypt);
        encrypt->click();
        QCOMPARE(Key("Encryption", "Encrypt"), std::string("1"));
        auto* passphrase = window_->control<QLineEdit>("passphrase");
        QCOMPARE(passphrase->echoMode(), QLineEdit::Password);
        QTest::keyClicks(passphrase, "off site 9");
        QCOMPARE(window_->program().job.Passphrase, std::string("off site 9"));
        const std::string sealed = Key("Encryption", "Passphrase");
        // An absent or empty key would pass the search below without proving anything, so both are
        // ruled out first.
        QVERIFY(!sealed.empty() && sealed != "<missing>");
        // Searches for the passphrase anywhere in the value, so plain text with something added
        // around it would be found too.
        QVERIFY(sealed.find("off site 9") == std::string::npos);
        QTest::keyClicks(window_->control<QLineEdit>("keyFile"), "/root/tape.key");
        QCOMPARE(Key("Encryption", "Key File"), std::string("/root/tape.key"));
    }

    void aJobFileThatCannotBeWrittenShowsAnError() {
        ::chmod(JobFile().c_str(), 0444);
        // The file was made writable at start and loses that only now, so the save after the click
        // is the first to fail. Mode bits do not hold root back, so the test needs an ordinary
        // user.
        QStringList seen;
        // Set up before the click, because the click does not return until the error box is
        // answered.
        reelkeep::test::AnswerNextBox(QMessageBox::Ok, &seen, true);
        window_->control<QCheckBox>("appendToSet")->click();
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen[0].startsWith("Error: Cannot create/write file " +
                                    QString::fromStdString(JobFile())),
                 qPrintable(seen[0]));
        // The failed save leaves the old content in place: a file emptied on the way would give
        // "<missing>" here.
        QCOMPARE(Key("Options", "Append"), std::string("0"));
    }

    void thePickerAddsTheSelectedFolderToTheIncludeList() {
        window_->findChild<QAction*>("actionAddDirDrive")->trigger();
        // The trigger returns with the picker still open, so the test can work in both windows in
        // turn.
        auto* picker = window_->findChild<TFile_Select*>("File_Select");
        QVERIFY(picker && picker->isVisible());
        QCOMPARE(picker->windowTitle(), QString("Dir / Drive Select"));
        auto* add = picker->findChild<QPushButton*>("File_Select.Add");
        QVERIFY(add->isVisible());
        // The same picker has a button for excluding; opened for the include list it hides that
        // one.
        QVERIFY(!picker->findChild<QPushButton*>("File_Select.Exclude")->isVisible());

        std::string folder = dir_->path();
        folder.pop_back(); // the tree names folders without the trailing "/"
        // Selecting in the tree fills the path field and puts the "/" back at the end, which marks
        // a directory in the list.
        picker->tree()->setCurrentIndex(picker->model()->index(QString::fromStdString(folder)));
        QCOMPARE(picker->findChild<QLineEdit*>("File_Select.Path")->text(),
                 QString::fromStdString(dir_->path()));
        add->click();
        // The root already ends in "/", so it must stay "/" and not become "//".
        picker->tree()->setCurrentIndex(picker->model()->index("/"));
        add->click();
        const QStringList lines =
            window_->control<QPlainTextEdit>("includeList")->toPlainText().split('\n');
        // Only the last two lines are compared, as the new job's list is not empty to begin with.
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{QString::fromStdString(dir_->path()), "/"}));
        QCOMPARE(window_->program().job.IncludeList.back(), std::string("/"));
    }

    // The picker is wide enough for long paths and may be made larger; a path typed into its
    // field and Enter selects that folder in the tree (pressing no button), and a path that
    // is no directory says so and selects nothing, so "&Add" adds nothing.
    void aTypedPathSelectsItsFolderOrSaysThereIsNone() {
        ::mkdir((*dir_ / "a long folder name to see in the field").c_str(), 0700);
        window_->findChild<QAction*>("actionAddDirDrive")->trigger();
        auto* picker = window_->findChild<TFile_Select*>("File_Select");
        QVERIFY(picker && picker->isVisible());
        QVERIFY(picker->width() >= 700);
        // Equal minimum and maximum sizes would fix the window at one size.
        QVERIFY(picker->minimumSize() != picker->maximumSize());
        auto* field = picker->findChild<QLineEdit*>("File_Select.Path");
        auto* note = picker->findChild<QLabel*>("File_Select.Note");
        QVERIFY(field->isEnabled() && !field->isReadOnly());
        // A copy taken before any typing; each case must leave the job's list equal to it.
        const auto before = window_->program().job.IncludeList;

        // What is typed and the state of field, tree and note expected after Enter.
        struct Case {
            std::string typed;
            QString field;    // the field afterwards
            QString selected; // the tree's current folder; empty: none
            QString note;
        };
        const std::string folder = *dir_ / "a long folder name to see in the field";
        const std::string missing = *dir_ / "not there";
        const std::string file = JobFile();
        // The cases share one picker and their order counts: a bad path right after a found folder
        // shows that the old selection is dropped, and "/" after two bad ones that the note is
        // cleared. The first path goes up and down again through "..", and the field must then
        // show it in its short form, ending in "/".
        const Case cases[] = {
            {folder + "/../" + "a long folder name to see in the field",
             QString::fromStdString(folder + "/"), QString::fromStdString(folder), ""},
            {missing, QString::fromStdString(missing), "",
             QString::fromStdString("There is no directory \"" + missing + "\".")},
            {file, QString::fromStdString(file), "",
             QString::fromStdString("There is no directory \"" + file + "\".")},
            {"/", "/", "/", ""},
            {"etc", "etc", "", "There is no directory \"etc\"."}, // not a full path
        };
        for (const Case& c : cases) {
            const QString typed = QString::fromStdString(c.typed);
            field->setFocus();
            // With the old text selected, the first key replaces it; otherwise each path would be
            // added to the one before.
            field->selectAll();
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
            QCOMPARE(field->text(), c.field);
            QCOMPARE(note->text(), c.note);
            const QModelIndex current = picker->tree()->currentIndex();
            QCOMPARE(current.isValid() ? picker->model()->filePath(current) : QString(),
                     c.selected);
            // Enter in a dialog can press its default button, so the picker must still be open and
            // the list unchanged.
            QVERIFY(picker->isVisible());
            QCOMPARE(window_->program().job.IncludeList, before); // Enter pressed no button
            // Pictures are made only when the variable names a directory. Five cases share two
            // file names, so the last of each kind remains.
            if (const char* shots = std::getenv("REELKEEP_SCREENSHOT_DIR"))
                picker->grab().save(QString(shots) + "/dir_drive_select_" +
                                    (c.note.isEmpty() ? "found" : "none") + ".png");
        }
        // The last path selected nothing: "&Add" adds nothing.
        picker->findChild<QPushButton*>("File_Select.Add")->click();
        QCOMPARE(window_->program().job.IncludeList, before);
    }

    // "Add Files" opens a dialog large enough for its columns, with English filters and
    // "All files" chosen.
    void addFilesOpensALargeDialogWithEnglishFilters() {
        // The dialog exists only while the trigger runs, so its values are copied out here and
        // compared afterwards.
        QStringList filters;
        QString selected;
        QSize size;
        // A named function object, so that it can pass itself to the next timer. It and the locals
        // it refers to outlive those timers, as the trigger below returns only after the dialog is
        // closed.
        std::function<void()> look = [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                // The dialog is not up yet: look again in 10 ms.
                QTimer::singleShot(10, look);
                return;
            }
            filters = dialog->nameFilters();
            selected = dialog->selectedNameFilter();
            size = dialog->size();
            if (const char* shots = std::getenv("REELKEEP_SCREENSHOT_DIR")) {
                // A picture with a filled list for a person to look at.
                dialog->setDirectory("/usr/bin");
                auto* view = dialog->findChild<QTreeView*>("treeView");
                // The file list is filled in the background, so the picture waits for its first
                // rows.
                QTRY_VERIFY(view->model()->rowCount(view->rootIndex()) > 0);
                dialog->grab().save(QString(shots) + "/add_files.png");
            }
            // Ends the dialog as its Cancel button would, which lets the trigger return with no
            // file chosen.
            dialog->reject();
        };
        // Queued before the trigger, since nothing after the trigger runs while the dialog is
        // open.
        QTimer::singleShot(0, look);
        window_->findChild<QAction*>("actionAddFiles")->trigger();
        QCOMPARE(filters, (QStringList{"Text files (*.txt)", "All files (*)"}));
        QCOMPARE(selected, QString("All files (*)"));
        QVERIFY(size.width() >= 800 && size.height() >= 500);
    }

    void typedListLinesReachTheJob() {
        auto* memo = window_->control<QPlainTextEdit>("excludeList");
        memo->setFocus();
        QTest::keyClicks(memo, "/var/Cache/");
        // Compares the whole list, so the job must start without excluded paths. The capital C
        // shows that the line is taken as typed.
        QCOMPARE(window_->program().job.ExcludeList, (std::vector<std::string>{"/var/Cache/"}));
    }
};

QTEST_MAIN(JobControlsTest)
#include "job_controls_test.moc"
