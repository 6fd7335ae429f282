#include "gui/main_window.h"
#include "systemctl_standin.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

using reelkeep::Shown;
using reelkeep::gui::MainWindow;

namespace {

// Answers the next `count` message boxes with OK, one after the other, recording their texts.
void AnswerBoxes(int count, QStringList* seen) {
    if (count == 0) return;
    QTimer::singleShot(10, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Until a visible box is there, the same count is queued again, so a slow box uses up no
        // answer.
        if (box == nullptr || !box->isVisible()) {
            AnswerBoxes(count, seen);
            return;
        }
        seen->append(box->text());
        box->button(QMessageBox::Ok)->click();
        // With a count of 2, the first click leaves 1 to answer and the second leaves 0, which
        // ends the chain. `seen` is copied as a pointer, so the list must outlive the last answer.
        AnswerBoxes(count - 1, seen);
    });
}

const QString kWarning = "Be shure, you have uninstalled all older Reelkeep services !!";

} // namespace

class ServiceMenuTest : public QObject {
    Q_OBJECT

  private:
    reelkeep::test::WindowFixture fixture_;
    std::unique_ptr<reelkeep::test::ScopedEnv> path_;
    std::unique_ptr<reelkeep::test::SystemctlStandIn> manager_;
    MainWindow* window_ = nullptr;

    QStringList Trigger(const char* action, int boxes) {
        QStringList seen;
        AnswerBoxes(boxes, &seen);
        QAction* item = window_->findChild<QAction*>(action);
        // A missing and a disabled action give the same marker entry, which no expected list
        // holds, so the comparison fails and shows it.
        if (item == nullptr || !item->isEnabled()) return {"(not enabled)"};
        item->trigger();
        return seen;
    }

    QString ProtocolText() {
        QString text;
        for (const auto& line : window_->program().host.Lines(Shown::ProtocolLog))
            text += QString::fromStdString(line) + "\n";
        return text;
    }

  private slots:
    void initTestCase() {
        // The service program is looked up beside the program, then in PATH.
        const char* path = std::getenv("PATH");
        // The build directory goes in front, so its programs are found before installed ones of
        // the same name.
        path_ = std::make_unique<reelkeep::test::ScopedEnv>(
            "PATH", std::string(REELKEEP_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
    }
    void init() {
        manager_ = std::make_unique<reelkeep::test::SystemctlStandIn>();
        window_ = &fixture_.Open();
    }
    void cleanup() {
        window_ = nullptr;
        fixture_.Close();
        manager_.reset();
    }

    void installStartsTheServiceOnceItIsInstalled() {
        QCOMPARE(Trigger("actionInstallRKAsService", 2),
                 (QStringList{kWarning, "Reelkeep Service was started !"}));
        QVERIFY(std::filesystem::exists(manager_->UnitPath()));
        // The whole list is compared, so an extra, missing or reordered call fails the test too.
        const std::vector<std::string> expected = {
            "--user daemon-reload", "--user enable reelkeepservice.service",
            "--user start reelkeepservice.service", "--user is-active reelkeepservice.service"};
        QVERIFY(manager_->Calls() == expected);
    }

    void installWithoutManagerIsNotStartedAndSaysWhy() {
        manager_->WithoutManager();
        QCOMPARE(Trigger("actionInstallRKAsService", 2),
                 (QStringList{kWarning, "Reelkeep Service was not started ! "}));
        const QString protocol = ProtocolText();
        QVERIFY2(protocol.contains("Reelkeep Service was not installed: ") &&
                     protocol.contains("Failed to connect to bus: No medium found"),
                 qPrintable(protocol));
    }

    void installWhoseServiceDoesNotComeUpIsNotStarted() {
        // "activating" must not be taken as the outcome; the later "failed" decides.
        manager_->SetStates({"activating", "failed"});
        QCOMPARE(Trigger("actionInstallRKAsService", 2),
                 (QStringList{kWarning, "Reelkeep Service was not started ! "}));
        QVERIFY(ProtocolText().contains(
            "Reelkeep Service was not started: the service manager reports the service failed"));
    }

    void deleteStopsAndRemovesTheService() {
        Trigger("actionInstallRKAsService", 2);
        manager_->SetStates({"inactive"});
        QCOMPARE(Trigger("actionDeleteRKService", 1), QStringList{"ReelkeepService was removed."});
        QVERIFY(!std::filesystem::exists(manager_->UnitPath()));
        const auto calls = manager_->Calls();
        // A plain install issues no stop, as the first test's call list shows, so both come from
        // the delete.
        QCOMPARE(std::count(calls.begin(), calls.end(), "--user stop reelkeepservice.service"), 2);

        const QStringList again = Trigger("actionDeleteRKService", 1);
        QCOMPARE(again.size(), 1);
        QVERIFY2(again[0].startsWith("ReelkeepService is not installed"), qPrintable(again[0]));
    }
};

QTEST_MAIN(ServiceMenuTest)
#include "service_menu_test.moc"
