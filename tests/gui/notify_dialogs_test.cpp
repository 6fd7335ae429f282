#include "gui/background_call.h"
#include "gui/help_dialogs.h"
#include "gui/main_window.h"
#include "local_server.h"
#include "notify/protocol_mail.h"
#include "notify/version_check.h"
#include "notify_mail_fixture.h"
#include "shell/protocol.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <libdeflate.h>

#include <cstdlib>

using reelkeep::gui::MainWindow;
using reelkeep::test::AnswerNextBox;

class NotifyDialogsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<reelkeep::test::WindowFixture> fixture_;
    const reelkeep::test::TempDir* dir_ = nullptr;
    MainWindow* window_ = nullptr;

    QString Text(const char* label) { return window_->control<QLabel>(label)->text(); }
    void Trigger(const char* action) { window_->findChild<QAction*>(action)->trigger(); }
    // With REELKEEP_SCREENSHOT_DIR set, a picture of the dialog for a person to look at.
    static void Picture(QWidget* widget, const char* name) {
        if (const char* shots = std::getenv("REELKEEP_SCREENSHOT_DIR"))
            widget->grab().save(QString(shots) + "/" + name + ".png");
    }
    QStringList Protocol() {
        return window_->control<QPlainTextEdit>("protocolLog")->toPlainText().split('\n');
    }
    // Ends the start-up busy state that keeps the Email page's fields disabled.
    void EndStartup() {
        window_->timer2()->start(0);
        QTRY_VERIFY(window_->control<QLineEdit>("eTo")->isEnabled());
    }
    void FillMailPage(const std::string& host) {
        window_->control<QLineEdit>("efrom")->setText("backup@example.org");
        window_->control<QLineEdit>("eTo")->setText("ops@example.org");
        window_->control<QLineEdit>("eHost")->setText(QString::fromStdString(host));
        // Typed values reach the job through the fields' edit signals.
        for (const char* field : {"efrom", "eTo", "eHost"})
            emit window_->control<QLineEdit>(field)->textEdited(
                window_->control<QLineEdit>(field)->text());
    }
    QString Status() { return window_->statusBar()->currentMessage(); }

  private slots:
    void init() {
        fixture_ = std::make_unique<reelkeep::test::WindowFixture>();
        dir_ = &fixture_->dir;
        window_ = &fixture_->Open();
    }
    void cleanup() {
        window_ = nullptr;
        dir_ = nullptr;
        fixture_.reset();
    }

    // F1 shows the help file that lies beside the program, as the build put it there.
    void helpShowsTheFileBesideTheProgram() {
        QFile file(QCoreApplication::applicationDirPath() + "/RK-readme.txt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString expected = QString::fromUtf8(file.readAll()).trimmed();
        QVERIFY(expected.size() > 1000); // a real help text, not a placeholder
        QCOMPARE(window_->findChild<QAction*>("actionHelp")->shortcut().toString(), "F1");
        Trigger("actionHelp");
        auto* help = window_->findChild<QDialog*>("Help_File");
        QVERIFY(help->isVisible());
        QCOMPARE(help->windowTitle(), "Help");
        QCOMPARE(window_->control<QPlainTextEdit>("Help_File.Memo1")->toPlainText().trimmed(),
                 expected);
        Picture(help, "help");
    }

    // The text is read when the window is made; a later change to the file is not shown.
    void helpKeepsTheTextReadAtStart() {
        const std::string path = *dir_ / "RK-readme.txt";
        reelkeep::test::WriteFile(path, "First line of help\nSecond line\n");
        reelkeep::gui::THelp_File help(window_->program(), path, nullptr);
        reelkeep::test::WriteFile(path, "Changed while running\n");
        help.show();
        QCOMPARE(help.findChild<QPlainTextEdit*>("Help_File.Memo1")->toPlainText(),
                 "First line of help\nSecond line");

        // A missing file: the window says so and the protocol tells why; nothing stops.
        reelkeep::gui::THelp_File missing(window_->program(), *dir_ / "nowhere.txt", nullptr);
        QVERIFY(missing.findChild<QPlainTextEdit*>("Help_File.Memo1")
                    ->toPlainText()
                    .contains("could not be read"));
        QVERIFY(Protocol().last().startsWith("The help text cannot be shown: "));
    }

    void aboutShowsProductAndVersion() {
        Trigger("actionAbout");
        auto* about = window_->findChild<QDialog*>("AboutBox");
        QVERIFY(about->isVisible());
        QCOMPARE(about->windowTitle(), "Reelkeep");
        QCOMPARE(Text("AboutBox.ProductName"), " Productname :");
        QCOMPARE(Text("AboutBox.Label1"), "Reelkeep 2005");
        QCOMPARE(Text("AboutBox.Version"), "Version :");
        QCOMPARE(Text("AboutBox.Label2"), "1.7");
        Picture(about, "about");
        QTest::mouseClick(window_->control<QPushButton>("AboutBox.BitBtn1"), Qt::LeftButton);
        QVERIFY(!about->isVisible());
    }

    void dllInfoShowsTheLibrariesWithAnEmptyLineBetween() {
        QStringList seen;
        AnswerNextBox(QMessageBox::Ok, &seen);
        Trigger("actionDLLInfo");
        QCOMPARE(seen.size(), 1);
        const QStringList lines = seen[0].split('\n');
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[0].startsWith("ZIPDLL version: ") && lines[0].size() > 16);
        QCOMPARE(lines[1], QString());
        QVERIFY(lines[2].startsWith("UNZDLL version: ") && lines[2].size() > 16);
        QCOMPARE(lines[3], QString());
        QCOMPARE(lines[4], QString("libdeflate version: ") + LIBDEFLATE_VERSION_STRING);
    }

    void anotherVersionOpensTheLiveUpdateDialog() {
        reelkeep::VersionFetch fetch;
        fetch.ok = true;
        fetch.text = "1.8\n<b>fixes</b>";
        QCOMPARE(reelkeep::ShowVersionCheck(window_->program().host, fetch),
                 reelkeep::VersionVerdict::Different);
        auto* dialog = window_->findChild<QDialog*>("Reelkeep_Update");
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), "Reelkeep Live Update");
        QCOMPARE(Text("Reelkeep_Update.Label1"), "A newer Version of Reelkeep is available !");
        QCOMPARE(Text("Reelkeep_Update.OwnVersion"), "1.7");
        QCOMPARE(Text("Reelkeep_Update.OfferedVersion"), "1.8\n<b>fixes</b>");
        QCOMPARE(window_->control<QLabel>("Reelkeep_Update.OfferedVersion")->textFormat(),
                 Qt::PlainText);
        QVERIFY(Text("Reelkeep_Update.Label9").endsWith("/attachments/Reelkeep_2000.zip"));
        Picture(dialog, "live_update");
        QTest::mouseClick(window_->control<QPushButton>("Reelkeep_Update.BitBtn8"), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());

        // F3 against a server that is not there: the error message and no dialog.
        ::setenv("REELKEEP_UPDATE_URL",
                 ("http://127.0.0.1:" + std::to_string(reelkeep::test::FreeLocalPort())).c_str(),
                 1);
        QStringList seen;
        AnswerNextBox(QMessageBox::Ok, &seen);
        Trigger("actionCheckForNewerVersions");
        ::unsetenv("REELKEEP_UPDATE_URL");
        QTRY_COMPARE(seen, QStringList{QString::fromStdString(reelkeep::kVersionCheckFailedText)});
        QVERIFY(!dialog->isVisible());
    }

    // Against a server that takes the connection and never answers, neither the version check
    // nor "Send" holds the window: its timers go on firing while the call waits, the menu item
    // or button stays disabled, and Cancel ends the call at once with "Cancelled." in the
    // status line and nothing else: no box, no dialog, no protocol line.
    void aSilentServerHoldsNeitherTheCheckNorTheSend() {
        reelkeep::test::SilentListener silent;
        QVERIFY(silent.port() != 0);
        const std::string address = "127.0.0.1:" + std::to_string(silent.port());
        EndStartup();
        struct Case {
            const char* box;
            QString text;
            std::function<void()> start;
            std::function<bool()> triggerEnabled;
        };
        const Case cases[] = {
            {"VersionCheckProgress", "Checking for a newer version ...",
             [&] {
                 ::setenv("REELKEEP_UPDATE_URL", ("http://" + address).c_str(), 1);
                 Trigger("actionCheckForNewerVersions");
                 ::unsetenv("REELKEEP_UPDATE_URL");
             },
             [&] {
                 return window_->findChild<QAction*>("actionCheckForNewerVersions")->isEnabled();
             }},
            {"MailProgress", "Sending mail ...",
             [&] {
                 FillMailPage(address);
                 QTest::mouseClick(window_->control<QPushButton>("sendMailButton"), Qt::LeftButton);
             },
             [&] { return window_->control<QPushButton>("sendMailButton")->isEnabled(); }},
        };
        for (const Case& c : cases) {
            const QStringList protocolBefore = Protocol();
            c.start();
            auto* box = window_->findChild<QDialog*>(c.box);
            QVERIFY(box != nullptr);
            QVERIFY(box->isVisible());
            QVERIFY(!box->isModal());
            QCOMPARE(window_->control<QLabel>(QString(c.box) + ".Text")->text(), c.text);
            QVERIFY(!c.triggerEnabled()); // no second one while this one runs

            int ticks = 0;
            QTimer ticker;
            connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
            ticker.start(10);
            QTRY_VERIFY(ticks >= 5);
            QVERIFY2(box->isVisible(), c.box); // the call still waits for the server
            Picture(box, c.box);

            QTest::mouseClick(window_->control<QPushButton>(QString(c.box) + ".Cancel"),
                              Qt::LeftButton);
            QTRY_VERIFY(!box->isVisible());
            QCOMPARE(Status(), QString("Cancelled."));
            QVERIFY(QApplication::activeModalWidget() == nullptr);
            QVERIFY(!window_->findChild<QDialog*>("Reelkeep_Update")->isVisible());
            QCOMPARE(Protocol(), protocolBefore);
            QVERIFY(c.triggerEnabled());
        }
    }

    // Closing the window while a call waits cancels it and waits for its thread, which the
    // silent server would otherwise hold for a minute.
    void closingTheWindowEndsACallOnItsWay() {
        reelkeep::test::SilentListener silent;
        QVERIFY(silent.port() != 0);
        ::setenv("REELKEEP_UPDATE_URL",
                 ("http://127.0.0.1:" + std::to_string(silent.port())).c_str(), 1);
        Trigger("actionCheckForNewerVersions");
        ::unsetenv("REELKEEP_UPDATE_URL");
        auto* call = window_->findChild<reelkeep::gui::BackgroundCall*>("VersionCheckProgress");
        QVERIFY(call->Running());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(window_->close());
        QVERIFY(!call->Running());
        QVERIFY(!call->isVisible());
        // Far below the transfer limit of 60 s that the silent server would use up.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QCoreApplication::processEvents();
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // "Send" in the window tells the server's reason in its box and in the protocol, and the
    // password in neither.
    void aRefusedLoginShowsTheServersReasonButNotThePassword() {
        reelkeep::test::MailServer server({"--auth", "night:right"});
        QVERIFY(server.server.port() != 0);
        EndStartup();
        FillMailPage(server.Host());
        window_->control<QLineEdit>("eUserid")->setText("night");
        window_->control<QLineEdit>("ePassword")->setText("wrong-secret");
        for (const char* field : {"eUserid", "ePassword"})
            emit window_->control<QLineEdit>(field)->textEdited(
                window_->control<QLineEdit>(field)->text());
        window_->control<QCheckBox>("AllowPlainLogin")->click();
        QStringList seen;
        AnswerNextBox(QMessageBox::Ok, &seen);
        QTest::mouseClick(window_->control<QPushButton>("sendMailButton"), Qt::LeftButton);
        QTRY_COMPARE(seen.size(), 1);
        QVERIFY2(seen[0].startsWith("Your Email Message was not sent !\n\n"), qPrintable(seen[0]));
        QVERIFY2(seen[0].contains("535"), qPrintable(seen[0]));
        QVERIFY(!seen[0].contains("wrong-secret"));
        const QStringList protocol = Protocol();
        const QString reasonLine = protocol.value(protocol.size() - 2);
        QVERIFY2(reasonLine.startsWith(QString::fromStdString(reelkeep::kMailNotSentReason)) &&
                     reasonLine.contains("535"),
                 qPrintable(reasonLine));
        QVERIFY(!protocol.join('\n').contains("wrong-secret"));
        QVERIFY(server.Mails().empty());
    }

    void emailPageClearsAndSends() {
        // The first tick ends the start-up busy state that keeps the fields disabled.
        window_->timer2()->start(0);
        QTRY_VERIFY(window_->control<QLineEdit>("eTo")->isEnabled());
        auto* to = window_->control<QLineEdit>("eTo");
        QTest::keyClicks(to, "ops@example.org");
        QTest::keyClicks(window_->control<QLineEdit>("eHost"),
                         QString("127.0.0.1:%1").arg(reelkeep::test::FreeLocalPort()));
        // No sender: not sent, and the box says why.
        QStringList seen;
        AnswerNextBox(QMessageBox::Ok, &seen);
        QTest::mouseClick(window_->control<QPushButton>("sendMailButton"), Qt::LeftButton);
        const QString reason = "No sender (From) is set.";
        QTRY_COMPARE(seen, QStringList{"Your Email Message was not sent !\n\n" + reason});
        QCOMPARE(Protocol().mid(Protocol().size() - 6),
                 (QStringList{"", QString(89, '-'), "",
                              QString::fromStdString(reelkeep::kMailNotSentLine),
                              QString::fromStdString(reelkeep::kMailNotSentReason) + reason, ""}));

        // What the user types into the mail text is what the mail sends.
        window_->control<QTextEdit>("mailBody")->setPlainText("typed by hand\nsecond line");
        QCOMPARE(reelkeep::PrepareProtocolMail(window_->program().state, window_->program().job)
                     .message.body,
                 (std::vector<std::string>{"typed by hand", "second line"}));
        QTest::mouseClick(window_->control<QPushButton>("clearMailButton"), Qt::LeftButton);
        for (const char* field : {"efrom", "eTo", "eHost", "eUserid", "ePassword"})
            QVERIFY2(window_->control<QLineEdit>(field)->text().isEmpty(), field);
        QCOMPARE(window_->control<QLineEdit>("eSubject")->text(), "Reelkeep Backup Report");
        QVERIFY(window_->control<QTextEdit>("mailBody")->toPlainText().isEmpty());
        QVERIFY(reelkeep::PrepareProtocolMail(window_->program().state, window_->program().job)
                    .message.body.empty());
    }
};

QTEST_MAIN(NotifyDialogsTest)
#include "notify_dialogs_test.moc"
