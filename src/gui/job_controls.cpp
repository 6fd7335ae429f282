/*
 * Ties the job page's widgets to the job functions of the core. Small helpers look up a control by
 * its name, skip it if the window has none, and connect the signal that suits its kind; the change
 * then runs inside the window's RunHandler. Some options are assigned directly through a member
 * pointer and ChangeJobOption, others go to a core function of their own. The controls must exist
 * before ConnectJobControls runs, because each lookup happens once, at connection time.
 */
#include "gui/job_controls.h"

#include "gui/backup_days_dialog.h"
#include "gui/file_select_dialog.h"
#include "gui/main_window.h"
#include "gui/shown_widgets.h"
#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_lists.h"
#include "job/job_options.h"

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

// Unlike clicked, valueChanged also fires when code sets a new value, unless the spin box's
// signals are blocked at that moment.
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
void OnEdit(MainWindow& window, Shown item,
            void (*handler)(ProgramState&, JobOptions&, Shown, const std::string&)) {
    // The handler is told which item was edited, so one function can serve many fields.
    auto* edit = window.control<QLineEdit>(ObjectName(item));
    if (edit == nullptr) return;
    QObject::connect(edit, &QLineEdit::textEdited, &window,
                     [&window, handler, item](const QString& text) {
                         window.RunHandler([&] {
                             Program& program = window.program();
                             handler(program.state, program.job, item, text.toStdString());
                         });
                     });
}

// textChanged carries no text and also fires when code fills the memo. The handler therefore gets
// the whole list anew, read back through the host, and not just the line that changed.
void OnMemo(MainWindow& window, Shown item,
            void (*handler)(Host&, JobOptions&, std::vector<std::string>)) {
    auto* memo = window.control<QPlainTextEdit>(ObjectName(item));
    if (memo == nullptr) return;
    QObject::connect(memo, &QPlainTextEdit::textChanged, &window, [&window, handler, item] {
        window.RunHandler([&] {
            Program& program = window.program();
            handler(program.host, program.job, window.host().Lines(item));
        });
    });
}

// A spin box or tick box that sets one job option as it is.
template <typename Value>
void ChangeOption(MainWindow& window, Value JobOptions::*option, Value value) {
    // The inner lambdas refer to this call's own parameters, so they must have run by the time
    // RunHandler returns. Value is deduced from both the member and the argument, so the two types
    // must match exactly; that is why callers convert a QString to std::string first.
    window.RunHandler(
        [&] { ChangeJobOption(window.program(), [&](JobOptions& job) { job.*option = value; }); });
}

// The member pointer picks the field: with &JobOptions::Hour, a spin box turned to 22 sets
// job.Hour to 22.
void OnSpinOption(MainWindow& window, Shown item, int JobOptions::*option) {
    auto* spin = window.control<QSpinBox>(ObjectName(item));
    if (spin == nullptr) return;
    QObject::connect(spin, &QSpinBox::valueChanged, &window,
                     [&window, option](int value) { ChangeOption(window, option, value); });
}

void OnCheckOption(MainWindow& window, Shown item, bool JobOptions::*option) {
    auto* box = window.control<QCheckBox>(ObjectName(item));
    if (box == nullptr) return;
    QObject::connect(box, &QCheckBox::clicked, &window,
                     [&window, option](bool ticked) { ChangeOption(window, option, ticked); });
}

} // namespace

// Meant to run once for a window: a second call would make another pair of dialogs and connect the
// controls again, so that one click ran its handler twice.
void ConnectJobControls(MainWindow& window) {
    Program& program = window.program();
    // Both dialogs get the window as their parent, which deletes them; the handlers below can
    // therefore keep plain pointers to them.
    auto* picker = new TFile_Select(window);
    picker->hide();
    auto* days = new TBackup_days(window);
    days->hide();

    // Button and menu entry each get a copy of the same handler, so they cannot drift apart. A
    // null action means that the command has a button only.
    auto both = [&](Shown button, const char* action, std::function<void()> handler) {
        window.ConnectButton(ObjectName(button), handler);
        if (action != nullptr) window.ConnectAction(action, handler);
    };
    both(Shown::LoadJobButton, "actionLoad", [&program] { LoadChosenJobFile(program); });
    both(Shown::ExcludeLoadJobButton, nullptr, [&program] { LoadChosenJobFile(program); });
    both(Shown::SaveJobButton, "actionSave", [&program] { SaveJobAs(program); });
    both(Shown::ExcludeSaveJobButton, nullptr, [&program] { SaveJobAs(program); });
    // Include and exclude share the one picker. It is modeless and may already be open behind
    // another window, so it is raised after the core's call.
    both(Shown::AddIncludeDirectoryButton, "actionAddDirDrive", [&program, picker] {
        PickIncludeDirectory(program.host, program.job);
        picker->raise();
    });
    both(Shown::AddExcludeDirectoryButton, nullptr, [&program, picker] {
        PickExcludeDirectory(program.host);
        picker->raise();
    });
    both(Shown::AddIncludeFilesButton, "actionAddFiles",
         [&program] { AddIncludeFiles(program.host, program.job); });
    both(Shown::AddExcludeFilesButton, nullptr,
         [&program] { AddExcludeFiles(program.host, program.job); });
    both(Shown::ClearIncludeButton, "actionClear",
         [&program] { ClearIncludeList(program.host, program.job); });
    both(Shown::ClearExcludeButton, nullptr,
         [&program] { ClearExcludeList(program.host, program.job); });
    // The undo of a "Clear": a button in the status line while it holds, and Ctrl+Z outside
    // the text fields (which keep their own undo).
    auto* undo = new QPushButton("Undo", &window);
    undo->setObjectName(ObjectName(Shown::UndoClear));
    undo->setToolTip("Brings back the lines the last Clear took from a list");
    window.statusBar()->addPermanentWidget(undo);
    // An explicit hide keeps the button out of sight when the status bar itself is shown later.
    undo->hide();
    window.ConnectButton(undo->objectName(),
                         [&program] { UndoClearList(program.host, program.job); });
    auto* undoKey = new QAction("Undo Clear", &window);
    undoKey->setObjectName("actionUndoClear");
    undoKey->setShortcut(QKeySequence::Undo);
    // The action sits in no menu here, so it must be added to the window for its shortcut to work.
    window.addAction(undoKey);
    window.ConnectAction(undoKey->objectName(), [&program, undo] {
        // The shortcut can fire while the button is not visible. This check ties it to the
        // button's enabled state, so it does nothing while the button is disabled.
        if (undo->isEnabled()) UndoClearList(program.host, program.job);
    });
    both(Shown::BackupDaysButton, "actionBackupDays", [&program, days] {
        ShowWeekdayDialog(program.host, program.job);
        days->raise();
    });

    // Options that need no more than an assignment use OnSpinOption and OnCheckOption. Compression
    // level, soft compression and the mail box have core functions that receive the whole Program,
    // so they go through OnSpin and OnCheck.
    OnSpinOption(window, Shown::ScheduleHour, &JobOptions::Hour);
    OnSpinOption(window, Shown::ScheduleMinute, &JobOptions::Minute);
    OnSpin(window, Shown::CompressionLevel, &SetCompressionLevel);
    OnCheckOption(window, Shown::ShortProtocol, &JobOptions::ShortProtocoll);
    OnCheckOption(window, Shown::AppendToSet, &JobOptions::Append);
    OnCheckOption(window, Shown::AutostartBox, &JobOptions::AutostartBackup);
    OnCheck(window, Shown::SoftCompression, &SetSoftCompression);
    OnCheckOption(window, Shown::VerifyAfterBackupBox, &JobOptions::VerifyAfterBackup);
    OnCheckOption(window, Shown::EjectAfterBackupBox, &JobOptions::EjectTapeAfterBackup);
    OnCheckOption(window, Shown::ExitAfterBackupBox, &JobOptions::ExitAfterBackup);
    OnCheck(window, Shown::SendMailBox, &SetSendProtocolMail);
    OnCheckOption(window, Shown::BackupAtStartBox, &JobOptions::BeginBackupAtStart);
    OnSpinOption(window, Shown::KeepSetsForDays, &JobOptions::KeepSetsForDays);
    OnCheckOption(window, Shown::AllowPlainLogin, &JobOptions::AllowPlainLogin);
    OnCheckOption(window, Shown::EncryptBox, &JobOptions::Encrypt);
    // The button's id is stored as the option itself: clicking the button with id 2 sets
    // RestoreOptions to 2. The ids given to the group must therefore be the values the job uses.
    if (auto* group = window.findChild<QButtonGroup*>("restoreOptionsButtons"))
        QObject::connect(group, &QButtonGroup::idClicked, &window, [&window](int index) {
            ChangeOption(window, &JobOptions::RestoreOptions, index);
        });
    // textEdited fires for typing only, so a path set by code is not written back to the job.
    if (auto* restorePath = window.control<QLineEdit>(ObjectName(Shown::RestorePath)))
        QObject::connect(restorePath, &QLineEdit::textEdited, &window,
                         [&window](const QString& text) {
                             ChangeOption(window, &JobOptions::RestorePath, text.toStdString());
                         });
    // The entry's text is passed on, not its index, so entries may be reordered but rewording one
    // changes what the core receives. The signal also fires when code selects another entry.
    if (auto* codePage = window.control<QComboBox>(ObjectName(Shown::NameCodePage)))
        QObject::connect(
            codePage, &QComboBox::currentTextChanged, &window, [&window](const QString& text) {
                window.RunHandler([&] { SetNameCodePage(window.program(), text.toStdString()); });
            });
    // The level is likewise stored as the text shown in the box.
    if (auto* level = window.control<QComboBox>(ObjectName(Shown::BackupLevel)))
        QObject::connect(level, &QComboBox::currentTextChanged, &window,
                         [&window](const QString& text) {
                             ChangeOption(window, &JobOptions::Level, text.toStdString());
                         });
    // The proxy fields have their own handler; the fields in the next loop share EditOptionText,
    // which tells them apart by the item. A new text field needs an entry in one of these loops,
    // or typing in it changes nothing in the job.
    for (Shown field : {Shown::ProxyPort, Shown::ProxyServer})
        OnEdit(window, field, &EditProxySetting);
    for (Shown field :
         {Shown::CommandBefore, Shown::WaitBefore, Shown::CommandAfter, Shown::WaitAfter,
          Shown::MailFrom, Shown::MailTo, Shown::MailSubject, Shown::MailHost, Shown::MailUserId,
          Shown::MailPassword, Shown::Passphrase, Shown::KeyFile})
        OnEdit(window, field, &EditOptionText);
    // Each edit of a memo replaces the core's view of that list with all its current lines.
    OnMemo(window, Shown::IncludeList, &EditIncludeList);
    OnMemo(window, Shown::ExcludeList, &EditExcludeList);
}

} // namespace reelkeep::gui
