#include "gui/job_controls.h"

#include "gui/backup_days_dialog.h"
#include "gui/file_select_dialog.h"
#include "gui/main_window.h"
#include "gui/shown_widgets.h"
#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_lists.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

namespace reelkeep::gui {
namespace {

void OnSpin(MainWindow& window, Shown item, void (*handler)(Program&, int)) {
    auto* spin = window.control<QSpinBox>(ObjectName(item));
    if (spin == nullptr) return;
    QObject::connect(spin, &QSpinBox::valueChanged, &window, [&window, handler](int value) {
        window.RunHandler([&] { handler(window.program(), value); });
    });
}

// Clicks only: a box the core ticks does not call back.
void OnCheck(MainWindow& window, Shown item, void (*handler)(Program&, bool)) {
    auto* box = window.control<QCheckBox>(ObjectName(item));
    if (box == nullptr) return;
    QObject::connect(box, &QCheckBox::clicked, &window, [&window, handler](bool ticked) {
        window.RunHandler([&] { handler(window.program(), ticked); });
    });
}

// Text the user typed; the core's own SetText does not call back.
void OnEdit(MainWindow& window, Shown item, void (*handler)(Program&, Shown, const std::string&)) {
    auto* edit = window.control<QLineEdit>(ObjectName(item));
    if (edit == nullptr) return;
    QObject::connect(
        edit, &QLineEdit::textEdited, &window, [&window, handler, item](const QString& text) {
            window.RunHandler([&] { handler(window.program(), item, text.toStdString()); });
        });
}

void OnMemo(MainWindow& window, Shown item, void (*handler)(Program&, std::vector<std::string>)) {
    auto* memo = window.control<QPlainTextEdit>(ObjectName(item));
    if (memo == nullptr) return;
    QObject::connect(memo, &QPlainTextEdit::textChanged, &window, [&window, handler, item] {
        window.RunHandler([&] { handler(window.program(), window.host().Lines(item)); });
    });
}

} // namespace

void ConnectJobControls(MainWindow& window) {
    Program& program = window.program();
    auto* picker = new TFile_Select(window);
    picker->hide();
    auto* days = new TBackup_days(window);
    days->hide();

    auto both = [&](Shown button, const char* action, std::function<void()> handler) {
        window.ConnectButton(ObjectName(button), handler);
        if (action != nullptr) window.ConnectAction(action, handler);
    };
    both(Shown::LoadJobButton, "actionLoad", [&program] { LoadChosenJobFile(program); });
    both(Shown::ExcludeLoadJobButton, nullptr, [&program] { LoadChosenJobFile(program); });
    both(Shown::SaveJobButton, "actionSave", [&program] { SaveJobAs(program); });
    both(Shown::ExcludeSaveJobButton, nullptr, [&program] { SaveJobAs(program); });
    both(Shown::AddIncludeDirectoryButton, "actionAddDirDrive", [&program, picker] {
        PickIncludeDirectory(program);
        picker->raise();
    });
    both(Shown::AddExcludeDirectoryButton, nullptr, [&program, picker] {
        PickExcludeDirectory(program);
        picker->raise();
    });
    both(Shown::AddIncludeFilesButton, "actionAddFiles", [&program] { AddIncludeFiles(program); });
    both(Shown::AddExcludeFilesButton, nullptr, [&program] { AddExcludeFiles(program); });
    both(Shown::ClearIncludeButton, "actionClear", [&program] { ClearIncludeList(program); });
    both(Shown::ClearExcludeButton, nullptr, [&program] { ClearExcludeList(program); });
    // The undo of a "Clear": a button in the status line while it holds, and Ctrl+Z outside
    // the text fields (which keep their own undo).
    auto* undo = new QPushButton("Undo", &window);
    undo->setObjectName(ObjectName(Shown::UndoClear));
    undo->setToolTip("Brings back the lines the last Clear took from a list");
    window.statusBar()->addPermanentWidget(undo);
    undo->hide();
    window.ConnectButton(undo->objectName(), [&program] { UndoClearList(program); });
    auto* undoKey = new QAction("Undo Clear", &window);
    undoKey->setObjectName("actionUndoClear");
    undoKey->setShortcut(QKeySequence::Undo);
    window.addAction(undoKey);
    window.ConnectAction(undoKey->objectName(), [&program, undo] {
        if (undo->isEnabled()) UndoClearList(program);
    });
    both(Shown::BackupDaysButton, "actionBackupDays", [&program, days] {
        ShowWeekdayDialog(program);
        days->raise();
    });

    OnSpin(window, Shown::ScheduleHour, &SetScheduleHour);
    OnSpin(window, Shown::ScheduleMinute, &SetScheduleMinute);
    OnSpin(window, Shown::CompressionLevel, &SetCompressionLevel);
    OnCheck(window, Shown::ShortProtocol, &SetShortProtocol);
    OnCheck(window, Shown::AppendToSet, &SetAppendToSet);
    OnCheck(window, Shown::AutostartBox, &SetAutostart);
    OnCheck(window, Shown::SoftCompression, &SetSoftCompression);
    OnCheck(window, Shown::VerifyAfterBackupBox, &SetVerifyAfterBackup);
    OnCheck(window, Shown::EjectAfterBackupBox, &SetEjectAfterBackup);
    OnCheck(window, Shown::ExitAfterBackupBox, &SetExitAfterBackup);
    OnCheck(window, Shown::SendMailBox, &SetSendProtocolMail);
    OnCheck(window, Shown::BackupAtStartBox, &SetBackupAtStart);
    OnSpin(window, Shown::KeepSetsForDays, &SetKeepSetsForDays);
    OnCheck(window, Shown::AllowPlainLogin, &SetAllowPlainLogin);
    if (auto* group = window.findChild<QButtonGroup*>("restoreOptionsButtons"))
        QObject::connect(group, &QButtonGroup::idClicked, &window, [&window](int index) {
            window.RunHandler([&] { SetOverwriteRule(window.program(), index); });
        });
    if (auto* restorePath = window.control<QLineEdit>(ObjectName(Shown::RestorePath)))
        QObject::connect(
            restorePath, &QLineEdit::textEdited, &window, [&window](const QString& text) {
                window.RunHandler([&] { SetRestorePath(window.program(), text.toStdString()); });
            });
    if (auto* codePage = window.control<QComboBox>(ObjectName(Shown::NameCodePage)))
        QObject::connect(
            codePage, &QComboBox::currentTextChanged, &window, [&window](const QString& text) {
                window.RunHandler([&] { SetNameCodePage(window.program(), text.toStdString()); });
            });
    for (Shown field : {Shown::ProxyPort, Shown::ProxyServer})
        OnEdit(window, field, &EditProxySetting);
    for (Shown field : {Shown::CommandBefore, Shown::WaitBefore, Shown::CommandAfter,
                        Shown::WaitAfter, Shown::MailFrom, Shown::MailTo, Shown::MailSubject,
                        Shown::MailHost, Shown::MailUserId, Shown::MailPassword})
        OnEdit(window, field, &EditOptionText);
    OnMemo(window, Shown::IncludeList, &EditIncludeList);
    OnMemo(window, Shown::ExcludeList, &EditExcludeList);
}

} // namespace reelkeep::gui
