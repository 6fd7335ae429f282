/*
 * Tests the main window as a whole: its pages, menu keys, protocol view, busy state, tray icon and
 * ways of closing. Most tests change what is shown through the window's host, as the core does,
 * and then look at the widgets found by object name. Boxes hold the code that opens them, so their
 * answers are set up beforehand. Runs are imitated by a handler that enters and leaves the busy
 * state, with its findings checked after it returns. All tests share one directory, while each
 * gets a new window.
 */
#include "gui/end_requests.h"
#include "gui/main_window.h"
#include "gui/shown_widgets.h"
#include "shell/busy_state.h"
#include "shell/protocol.h"
#include "tape/drive_access.h"
#include "tape/virtual_drive.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLCDNumber>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>

using reelkeep::Shown;
using reelkeep::gui::MainWindow;
using reelkeep::test::AnswerNextBox;

// The test object lives through all tests and the fixture's directory with it, so files such as
// the job file and the log pass from one test to the next. The tests run in the order they are
// declared.
class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    // Must be declared before the two references below, which are bound to its members during
    // construction.
    reelkeep::test::WindowFixture fixture_;
    const reelkeep::test::TempDir& dir_ = fixture_.dir;
    // A reference to the owning pointer, not to a window: it follows each Open() and lets a test
    // put in another window.
    std::unique_ptr<MainWindow>& window_ = fixture_.window;

  private slots:
    void init() { fixture_.Open(); }
    void cleanup() { fixture_.Close(); }

    void pagesAndCounters() {
        QCOMPARE(window_->windowTitle(), QString("Reelkeep 2005"));
        auto* pages = window_->control<QTabWidget>("pages");
        QVERIFY(pages);
        QStringList captions;
        for (int i = 0; i < pages->count(); ++i)
            captions << pages->tabText(i);
        QCOMPARE(captions,
                 (QStringList{"Backup", "Restore", "Verify", "Protocoll", "Options", "Email"}));
        // The hidden page is still counted and named above; only its tab is out of sight.
        QVERIFY(!pages->isTabVisible(5)); // "Email" follows its check box
        for (const char* name : {"sourceMegabytes", "tapeMegabytes", "backupFiles", "skippedFiles",
                                 "megabytesPerSecond", "restoreTapeMegabytes", "restoredMegabytes",
                                 "restoredFiles", "verifiedFiles", "verifiedMegabytes"})
            QVERIFY2(window_->control<QLCDNumber>(name), name);
        // The core's way to a counter: a value set at the host must show in the widget at once.
        window_->host().SetValue(Shown::BackupFiles, 42);
        QCOMPARE(window_->control<QLCDNumber>("backupFiles")->intValue(), 42);
        QVERIFY(QFile::exists(QString::fromStdString(dir_ / "rk_backup.log")));
        if (const char* shots = std::getenv("REELKEEP_SCREENSHOT_DIR"))
            window_->grab().save(QString(shots) + "/main_window.png");
    }

    // Whatever the core shows finds its widget: one object under the name the table gives.
    void everyShownItemHasItsWidget() {
        for (const reelkeep::gui::ShownWidget& row : reelkeep::gui::ShownWidgets()) {
            // Asks for all objects of that name and not just the first, so a name used twice fails
            // like one that is absent.
            const auto found = window_->findChildren<QObject*>(QString::fromLatin1(row.objectName));
            QVERIFY2(found.size() == 1, row.objectName);
        }
    }

    void menuShortcutsFirstInOrderWins() {
        // An empty text means an action without a key, "missing" that there is no such action, so
        // the two cannot be mistaken for each other.
        auto shortcut = [&](const char* name) {
            auto* action = window_->findChild<QAction*>(name);
            return action ? action->shortcut().toString() : QString("missing");
        };
        QCOMPARE(shortcut("actionExit"), QString("Ctrl+X"));
        QCOMPARE(shortcut("actionClear"), QString("Ctrl+C"));
        QCOMPARE(shortcut("actionLoadCatalogFast"), QString());
        QCOMPARE(shortcut("actionAddFiles"), QString("Ctrl+F"));
        QCOMPARE(shortcut("actionFormatTape"), QString());
        QCOMPARE(shortcut("actionMoveTapeToBlockNr"), QString("Ctrl+G"));
        QCOMPARE(shortcut("actionGetTapePosition"), QString());
        QCOMPARE(shortcut("actionHelp"), QString("F1"));
        QCOMPARE(shortcut("actionSetFilemarks"), QString("Ctrl+K"));
        // A disabled action keeps its key, as Ctrl+K here.
        QVERIFY(!window_->findChild<QAction*>("actionSetFilemarks")->isEnabled());
        QVERIFY(window_->findChild<QAction*>("actionExit")->isEnabled());
    }

    // Ctrl+C is both copy and the menu's "Clear". If the menu took it first, copying from the
    // protocol would empty the include list.
    void editingKeysGoToTheFocusedViewFirst() {
        QApplication::setActiveWindow(window_.get());
        // Menu keys reach only the active window, so without this wait the counts of zero would
        // prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        auto* clear = window_->findChild<QAction*>("actionClear");
        auto* addDir = window_->findChild<QAction*>("actionAddDirDrive");
        // The spies count from here on, over both views; the sums are checked after the loop.
        QSignalSpy clears(clear, &QAction::triggered);
        QSignalSpy pickers(addDir, &QAction::triggered);
        window_->host().SetLines(Shown::ProtocolLog, {"first protocol line", "second"});
        auto* pages = window_->control<QTabWidget>("pages");
        for (const char* view : {"protocolLog", "restoreTree"}) {
            auto* widget = window_->control<QWidget>(view);
            QVERIFY2(widget, view);
            // A widget on a page that is not shown cannot take the focus, so the page holding it
            // is brought forward first.
            for (int i = 0; i < pages->count(); ++i)
                if (pages->widget(i)->isAncestorOf(widget)) pages->setCurrentIndex(i);
            widget->setFocus();
            QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
            if (QString(view) == "protocolLog")
                QCOMPARE(QApplication::clipboard()->text(), QString("first protocol line\nsecond"));
        }
        QCOMPARE(clears.count(), 0);
        QCOMPARE(pickers.count(), 0);
        // With the focus elsewhere the menu's key still clears the include list.
        window_->control<QWidget>("startBackupButton")->setFocus();
        // The count of one also shows that the spy and the key work, which gives the zeros above
        // their meaning.
        QTest::keyClick(window_.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clears.count(), 1);
    }

    // --tape names the drive as on the command line; a name that is no drive is said, and no
    // drive is made in its place or in the program directory.
    void tapeOptionNamesTheDrive() {
        // A directory of its own, so that the checks for drives that must not exist are not
        // disturbed by the fixture's window.
        reelkeep::test::TempDir home;
        const std::string drivePath = home / "drive/";
        {
            reelkeep::VirtualDrive drive(drivePath);
            drive.EnsureCreated(2);
            drive.Load("tape1");
        }
        // Where a drive made by default would appear: "vtape" in the program directory.
        const std::string ownDrive = home / "vtape";
        {
            MainWindow window(home.path(), {"--tape", drivePath});
            QCOMPARE(reelkeep::TapeDevicePath(window.program().state), drivePath);
            // The option and its value are taken out of the arguments, so the path is not taken
            // for a job file.
            QVERIFY(window.program().arguments.empty());
        }
        // Both spellings are covered, "--tape=PATH" and "--tape PATH". The first path does not
        // exist; the second is a real directory that merely contains a drive in a subdirectory.
        const struct {
            std::vector<std::string> arguments;
            QString said;
            std::vector<std::string> rest; // what the job file and "start" are read from
        } cases[] = {
            {{"--tape=" + home / "nowhere", "job.rkj"},
             "No tape drive at " + QString::fromStdString(home / "nowhere"),
             {"job.rkj"}},
            {{"--tape", home.path()},
             QString::fromStdString(home.path()) + " is a directory, not a virtual tape drive",
             {}},
        };
        for (const auto& c : cases) {
            QStringList seen;
            // Set up before the window is made, as the message comes while it is being
            // constructed.
            AnswerNextBox(QMessageBox::Ok, &seen);
            MainWindow window(home.path(), c.arguments);
            QCOMPARE(seen.size(), 1);
            QVERIFY2(seen[0].startsWith(c.said), qPrintable(seen[0]));
            // Other arguments survive a bad drive name: "job.rkj" is still there after the first
            // case.
            QCOMPARE(window.program().arguments, c.rest);
        }
        QVERIFY(!std::filesystem::exists(ownDrive));
        QVERIFY(!std::filesystem::exists(home / "nowhere"));
    }

    // "Clear" can be undone while the list stays empty; closing with lists changed since the
    // job file was loaded or saved asks to save them.
    void clearIsUndoneAndClosingAsksToSaveChangedLists() {
        QApplication::setActiveWindow(window_.get());
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        auto* include = window_->control<QPlainTextEdit>("includeList");
        auto* undo = window_->control<QPushButton>("UndoClear");
        auto* clear = window_->findChild<QAction*>("actionClear");
        QVERIFY(include && undo && clear);
        // The lines to come back later. An empty list would make clearing and undoing look the
        // same, hence the check that follows.
        const QString loaded = include->toPlainText();
        QVERIFY(!loaded.isEmpty());
        QVERIFY(!undo->isVisible());

        clear->trigger();
        QCOMPARE(include->toPlainText(), QString());
        QVERIFY(undo->isVisible());
        QVERIFY(window_->statusBar()->currentMessage().contains("Undo (Ctrl+Z)"));
        // With the focus in the list, Ctrl+Z could be the editor's own undo; from the button it
        // must be the window's.
        window_->control<QWidget>("startBackupButton")->setFocus();
        QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(include->toPlainText(), loaded);
        QVERIFY(!undo->isVisible());

        // Once the list holds a line again, the cleared lines are gone for good.
        clear->trigger();
        include->setPlainText("/srv/");
        QVERIFY(!undo->isVisible());
        // click() works on a hidden button as well, so this shows that the cleared lines are
        // dropped and not merely out of reach.
        undo->click();
        QCOMPARE(include->toPlainText(), QString("/srv/"));

        QStringList seen;
        // Cancel must keep the window open, and close() then returns false.
        AnswerNextBox(QMessageBox::Cancel, &seen);
        QVERIFY(!window_->close());
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen[0].endsWith("was loaded or saved. Save the changes?"), qPrintable(seen[0]));
        QVERIFY(window_->isVisible());

        const std::string jobFile = window_->program().state.JobFileName;
        AnswerNextBox(QMessageBox::Yes, &seen);
        QVERIFY(window_->close());
        // The list of seen boxes goes on growing: one question for Cancel, one for Yes.
        QCOMPARE(seen.size(), 2);
        const std::string saved = reelkeep::test::ReadFile(jobFile);
        QVERIFY2(saved.find("/srv/") != std::string::npos, saved.c_str());
        // The loaded lines are gone from the file, so the changed list replaced them and was not
        // added to them.
        QVERIFY(saved.find("/home/") == std::string::npos);

        // Saved lists close without a question.
        window_ = std::make_unique<MainWindow>(dir_.path(), std::vector<std::string>{});
        window_->show();
        QVERIFY(window_->close());
        // Still two, so no third question came. The new window read the lists just saved in the
        // same directory and has nothing to save.
        QCOMPARE(seen.size(), 2);
    }

    void protocolFollowsNewLinesUnlessScrolledUp() {
        auto* pages = window_->control<QTabWidget>("pages");
        auto* memo = window_->control<QPlainTextEdit>("protocolLog");
        for (int i = 0; i < pages->count(); ++i)
            if (pages->widget(i)->isAncestorOf(memo)) pages->setCurrentIndex(i);
        // Enough lines to overflow the view; without a scroll range the checks below would mean
        // nothing.
        std::vector<std::string> lines(300, "an older line");
        window_->host().SetLines(Shown::ProtocolLog, lines);
        QApplication::processEvents();
        QScrollBar* bar = memo->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum()); // a reloaded protocol shows its newest line
        // No events are processed before the next check, so the view has to follow within the call
        // itself.
        window_->host().AppendLine(Shown::ProtocolLog, "new");
        QCOMPARE(bar->value(), bar->maximum());
        // Moves the bar as a drag would: this raises the bar's action signal, which a plain
        // setValue() does not.
        bar->setSliderPosition(10); // the user reads further up
        QApplication::processEvents();
        window_->host().AppendLine(Shown::ProtocolLog, "newer");
        // Replacing all lines must keep the position too, not only adding one.
        window_->host().SetLines(Shown::ProtocolLog, lines);
        QCOMPARE(bar->value(), 10);
    }

    // Lines that come while another page is shown are followed too; a run that shows the
    // protocol shows its end, and Ctrl+End goes there and follows again.
    void protocolFollowsWhileHiddenAndShowsItsEnd() {
        auto* pages = window_->control<QTabWidget>("pages");
        auto* memo = window_->control<QPlainTextEdit>("protocolLog");
        pages->setCurrentWidget(window_->control<QWidget>("backupPage"));
        QApplication::processEvents();
        // Added while the view is hidden, when it may not yet have its final size, so the end must
        // be found again as the page is shown.
        for (int i = 0; i < 2000; ++i)
            window_->host().AppendLine(Shown::ProtocolLog, "Processing file " + std::to_string(i));
        pages->setCurrentWidget(window_->control<QWidget>("protocolPage"));
        QApplication::processEvents();
        QScrollBar* bar = memo->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // Scrolled up: the page stays, also when it is left and shown again.
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QApplication::processEvents();
        pages->setCurrentWidget(window_->control<QWidget>("backupPage"));
        window_->host().AppendLine(Shown::ProtocolLog, "while hidden");
        pages->setCurrentWidget(window_->control<QWidget>("protocolPage"));
        QApplication::processEvents();
        QCOMPARE(bar->value(), 0);
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QApplication::processEvents();
        // The cursor's jump to the end only has to bring the last line into view, so the bar may
        // stop one step short of its maximum.
        QVERIFY(bar->value() >= bar->maximum() - 1); // the last line in view
        window_->host().AppendLine(Shown::ProtocolLog, "after Ctrl+End");
        QApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum()); // and followed again

        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QApplication::processEvents();
        // Showing the page at the end of a run overrides the reader's position, whereas switching
        // tabs above kept it. The line after it shows that following is on again.
        window_->host().ShowPage(Shown::ProtocolPage); // as a run ends
        QApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum());
        window_->host().AppendLine(Shown::ProtocolLog, "next run");
        QApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A cancel button that took up room only when shown would shift its neighbours just as a run
    // begins.
    void pagesStayStillWhenBusyControlsAppear() {
        auto* pages = window_->control<QTabWidget>("pages");
        for (const char* page : {"backupPage", "restorePage"}) {
            pages->setCurrentWidget(window_->control<QWidget>(page));
            QApplication::processEvents();
            // Positions are relative to the parent widget, and widgets of both pages are taken
            // each time, whichever page is in front.
            const auto geometries = [&] {
                QList<QRect> rects;
                for (const char* name :
                     {"sourceMegabytes", "megabytesPerSecond", "restoreList", "restoredFiles"})
                    rects << window_->control<QWidget>(name)->geometry();
                return rects;
            };
            const QList<QRect> before = geometries();
            for (Shown shown :
                 {Shown::BackupCancelButton, Shown::RestoreCancelButton, Shown::TargetDiskField})
                window_->host().SetVisible(shown, true);
            // A layout moves its widgets when events are processed; compared earlier, the
            // positions would still be the old ones.
            QApplication::processEvents();
            QCOMPARE(geometries(), before);
            if (const char* shots = std::getenv("REELKEEP_SCREENSHOT_DIR"))
                window_->grab().save(QString(shots) + "/busy_" + page + ".png");
            // Hidden again, so that the second page starts from the same state as the first.
            for (Shown shown :
                 {Shown::BackupCancelButton, Shown::RestoreCancelButton, Shown::TargetDiskField})
                window_->host().SetVisible(shown, false);
        }
    }

    void startUpBusyUntilFirstTick() {
        auto* start = window_->control<QPushButton>("startBackupButton");
        QVERIFY(!start->isEnabled());
        // A new interval restarts a running timer, so the first tick comes with the next events.
        // The test never starts the timer and so relies on the window having done it.
        window_->timer2()->setInterval(0);
        QTRY_VERIFY(start->isEnabled());
        // One minute, the rhythm at which the schedule is checked.
        QCOMPARE(window_->timer1()->interval(), 60000);
    }

    void busyStateSwitchesWidgets() {
        auto& program = window_->program();
        reelkeep::EnterBusyState(program.host);
        QVERIFY(!window_->control<QWidget>("includeList")->isEnabled());
        QVERIFY(!window_->control<QWidget>("startBackupButton")->isEnabled());
        QVERIFY(!window_->control<QWidget>("ePassword")->isEnabled());
        // The protocol stays usable during a run, so it can be read and scrolled.
        QVERIFY(window_->control<QWidget>("protocolLog")->isEnabled());
        // The cancel buttons show and can be clicked while everything around them is disabled.
        for (const char* cancel :
             {"backupCancelButton", "restoreCancelButton", "verifyCancelButton"}) {
            // isHidden() looks at the button's own setting. isVisible() would be false for the
            // buttons on pages that are not in front.
            QVERIFY2(!window_->control<QWidget>(cancel)->isHidden(), cancel);
            QVERIFY2(window_->control<QWidget>(cancel)->isEnabled(), cancel);
        }
        reelkeep::LeaveBusyState(program.host);
        QVERIFY(window_->control<QWidget>("includeList")->isEnabled());
        QVERIFY(window_->control<QWidget>("startBackupButton")->isEnabled());
        QVERIFY(window_->control<QWidget>("backupCancelButton")->isHidden());
    }

    void cancelButtonAsksAndConfirms() {
        auto& program = window_->program();
        reelkeep::EnterBusyState(program.host);
        QStringList texts;
        // One prepared answer serves one box. No must leave the flag alone, so the run goes on.
        AnswerNextBox(QMessageBox::No, &texts);
        window_->control<QPushButton>("restoreCancelButton")->click();
        QVERIFY(!program.state.CancelFlag);
        AnswerNextBox(QMessageBox::Yes, &texts);
        // The second of two answers: after Yes to the question a message follows, and both boxes
        // open within the single click below.
        AnswerNextBox(QMessageBox::Ok, &texts);
        // Another button than before, on another page, yet with the same question and the same
        // flag.
        window_->control<QPushButton>("verifyCancelButton")->click();
        QVERIFY(program.state.CancelFlag);
        QCOMPARE(texts, (QStringList{"Do you want to cancel this operation?",
                                     "Do you want to cancel this operation?", "canceld."}));
    }

    void protocolPageAndErrorBox() {
        auto& program = window_->program();
        QStringList texts;
        AnswerNextBox(QMessageBox::Ok, &texts);
        // An error is both shown and recorded: the box has the text alone, while the protocol gets
        // five lines with a row of 89 dashes as the second.
        reelkeep::ShowErrorBox(program, "No medium found");
        QCOMPARE(texts, QStringList{"No medium found"});
        auto lines = window_->host().Lines(Shown::ProtocolLog);
        QCOMPARE(lines.size(), size_t(5));
        QCOMPARE(QString::fromStdString(lines[1]), QString(89, '-'));
        // The mail body receives the same lines, so a mailed protocol reports the error too.
        QCOMPARE(window_->host().Lines(Shown::MailBody), lines);
        window_->control<QPushButton>("clearProtocolButton")->click(); // "Clear Protocoll"
        QVERIFY(window_->host().Lines(Shown::ProtocolLog).empty());
        // Clearing empties the log file as well as the view.
        QCOMPARE(QFileInfo(QString::fromStdString(dir_ / "rk_backup.log")).size(), 0);
    }

    void failedLogWriteShowsErrorAndKeepsRunning() {
        // Writing a line does not create a missing log, so removing the file is enough to make the
        // write fail.
        std::remove((dir_ / "rk_backup.log").c_str());
        QStringList texts;
        AnswerNextBox(QMessageBox::Ok, &texts);
        // Run as a handler, so the failure ends as a box. Reaching the checks below shows that no
        // exception got out.
        window_->RunHandler([&] { reelkeep::WriteProtocolLine(window_->program(), "x"); });
        QCOMPARE(texts.size(), 1);
        QVERIFY(texts[0].contains("rk_backup.log"));
    }

    void trayLeftClickRestoresOthersDoNothing() {
        // Whether there is a notification area depends on the desktop. Without one a hidden window
        // could not be brought back, so it must stay visible.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            // Without a notification area minimising stays an ordinary minimise.
            window_->ApplicationEvents1Minimize();
            QVERIFY(window_->isVisible());
            return;
        }
        window_->ApplicationEvents1Minimize();
        QVERIFY(!window_->isVisible());
        QVERIFY(window_->trayIcon()->isVisible());
        // Context is the right click, which must leave the window hidden.
        window_->TrayClicked(QSystemTrayIcon::Context);
        QVERIFY(!window_->isVisible());
        window_->TrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(window_->isVisible());
        // The icon stands in for the window and goes when the window returns.
        QVERIFY(!window_->trayIcon()->isVisible());
    }

    void closingDuringARunAsksAndEndsAfterIt() {
        QStringList seen;
        reelkeep::Program& program = window_->program();
        // The start values are the opposite of those expected, so a handler that never ran would
        // fail the test. The checks wait until after it, because a failing check inside would
        // leave only the handler.
        bool visibleAfterNo = false;
        bool cancelledAfterNo = true;
        bool visibleAfterYes = false;
        // A run: a handler in its busy state, during which the window is closed twice.
        window_->RunHandler([&] {
            reelkeep::EnterBusyState(program.host);
            AnswerNextBox(QMessageBox::No, &seen);
            // Once by the menu and once by closing the window: both must ask the same question.
            window_->findChild<QAction*>("actionExit")->trigger();
            visibleAfterNo = window_->isVisible();
            cancelledAfterNo = program.state.CancelFlag;
            AnswerNextBox(QMessageBox::Yes, &seen);
            // Yes asks the run to cancel but only notes the wish to close. The window goes after
            // the handler has returned, not within this call.
            window_->close();
            visibleAfterYes = window_->isVisible(); // the run writes its end first
            reelkeep::LeaveBusyState(program.host);
        });
        // Two copies of the same text, one for each attempt.
        QCOMPARE(seen, QStringList(2, "An operation is still running. Do you want to cancel it "
                                      "and exit?"));
        QVERIFY(visibleAfterNo);
        QVERIFY(!cancelledAfterNo);
        QVERIFY(visibleAfterYes);
        QVERIFY(program.state.CancelFlag);
        QVERIFY(!window_->isVisible()); // closed once the run's handler returned
    }

    // SIGTERM (systemd, a shutdown) during a run: cancelled as by its Cancel button, the
    // window stays until the run has written its end, then goes; a second signal would end
    // the program at once, so the handlers are the default ones from then on.
    void endSignalCancelsTheRunAndEndsAfterIt() {
        // Made before the signal is raised: with the default handling, SIGTERM would end the test
        // program itself.
        reelkeep::gui::EndRequests ends(*window_);
        reelkeep::Program& program = window_->program();
        bool cancelled = false;
        bool visibleDuringRun = false;
        bool secondEndsAtOnce = false;
        window_->RunHandler([&] {
            reelkeep::EnterBusyState(program.host);
            ::raise(SIGTERM);
            // Waiting runs the event loop, through which the signal reaches the window; the flag
            // need not be set when raise() returns.
            cancelled = QTest::qWaitFor([&] { return program.state.CancelFlag; });
            visibleDuringRun = window_->isVisible();
            struct sigaction now {};
            // Starts true and becomes false at the first signal that still has a handler of its
            // own. SIGTERM alone was raised, yet all three must be back at the default.
            secondEndsAtOnce = true;
            for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
                ::sigaction(signal, nullptr, &now);
                secondEndsAtOnce = secondEndsAtOnce && now.sa_handler == SIG_DFL;
            }
            reelkeep::LeaveBusyState(program.host);
        });
        QVERIFY(cancelled);
        QVERIFY(visibleDuringRun);
        QVERIFY(secondEndsAtOnce);
        QVERIFY(!window_->isVisible());
    }

    void endSignalWithoutARunEndsAtOnce() {
        // Another of the three signals than in the test before, again caught before it is raised.
        reelkeep::gui::EndRequests ends(*window_);
        ::raise(SIGHUP);
        // Closing comes through the event loop, so the check has to wait for it.
        QTRY_VERIFY(!window_->isVisible());
        // With nothing running there is nothing to cancel, and a set flag would mean the window
        // took the signal for the end of a run.
        QVERIFY(!window_->program().state.CancelFlag);
    }

    void exitClosesWindow() {
        // No answer is prepared, as there is neither a run nor a changed list to ask about.
        window_->findChild<QAction*>("actionExit")->trigger();
        QVERIFY(!window_->isVisible());
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
