#include "gui/job_controls.h"

#include "gui/backup_days_dialog.h"
#include "gui/file_select_dialog.h"
#include "gui/main_window.h"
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

void OnSpin(THauptmenu& window, const char* name, void (*handler)(Program&, int)) {
    auto* spin = window.control<QSpinBox>(name);
    if (spin == nullptr) return;
    QObject::connect(spin, &QSpinBox::valueChanged, &window, [&window, handler](int value) {
        window.RunHandler([&] { handler(window.program(), value); });
    });
}

// Clicks only: a box the core ticks does not call back.
void OnCheck(THauptmenu& window, const char* name, void (*handler)(Program&, bool)) {
    auto* box = window.control<QCheckBox>(name);
    if (box == nullptr) return;
    QObject::connect(box, &QCheckBox::clicked, &window, [&window, handler](bool ticked) {
        window.RunHandler([&] { handler(window.program(), ticked); });
    });
}

// Text the user typed; the core's own SetText does not call back.
void OnEdit(THauptmenu& window, const char* name,
            void (*handler)(Program&, const std::string&, const std::string&)) {
    auto* edit = window.control<QLineEdit>(name);
    if (edit == nullptr) return;
    const std::string control = name;
    QObject::connect(
        edit, &QLineEdit::textEdited, &window, [&window, handler, control](const QString& text) {
            window.RunHandler([&] { handler(window.program(), control, text.toStdString()); });
        });
}

void OnMemo(THauptmenu& window, const char* name,
            void (*handler)(Program&, std::vector<std::string>)) {
    auto* memo = window.control<QPlainTextEdit>(name);
    if (memo == nullptr) return;
    const std::string control = name;
    QObject::connect(memo, &QPlainTextEdit::textChanged, &window, [&window, handler, control] {
        window.RunHandler([&] { handler(window.program(), window.host().Lines(control)); });
    });
}

} // namespace

void ConnectJobControls(THauptmenu& window) {
    Program& program = window.program();
    auto* picker = new TFile_Select(window);
    picker->hide();
    auto* days = new TBackup_days(window);
    days->hide();

    auto both = [&](const char* button, const char* action, std::function<void()> handler) {
        window.ConnectButton(button, handler);
        if (action != nullptr) window.ConnectAction(action, handler);
    };
    both("BitBtn10", "actionLoad", [&program] { LoadChosenJobFile(program); });
    both("BitBtn6", nullptr, [&program] { LoadChosenJobFile(program); });
    both("BitBtn11", "actionSave", [&program] { SaveJobAs(program); });
    both("BitBtn5", nullptr, [&program] { SaveJobAs(program); });
    both("BitBtn3", "actionAddDirDrive", [&program, picker] {
        PickIncludeDirectory(program);
        picker->raise();
    });
    both("BitBtn4", nullptr, [&program, picker] {
        PickExcludeDirectory(program);
        picker->raise();
    });
    both("BitBtn7", "actionAddFiles", [&program] { AddIncludeFiles(program); });
    both("BitBtn15", nullptr, [&program] { AddExcludeFiles(program); });
    both("BitBtn2", "actionClear", [&program] { ClearIncludeList(program); });
    both("BitBtn16", nullptr, [&program] { ClearExcludeList(program); });
    // The undo of a "Clear": a button in the status line while it holds, and Ctrl+Z outside
    // the text fields (which keep their own undo).
    auto* undo = new QPushButton("Undo", &window);
    undo->setObjectName(QString::fromStdString(kUndoClear));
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
    both("SpeedButton1", "actionBackupDays", [&program, days] {
        ShowWeekdayDialog(program);
        days->raise();
    });

    OnSpin(window, "SpinEdit1", &SetScheduleHour);
    OnSpin(window, "SpinEdit2", &SetScheduleMinute);
    OnSpin(window, "SpinEdit3", &SetCompressionLevel);
    OnCheck(window, "CheckBox1", &SetShortProtocol);
    OnCheck(window, "CheckBox2", &SetAppendToSet);
    OnCheck(window, "CheckBox3", &SetAutostart);
    OnCheck(window, "CheckBox4", &SetSoftCompression);
    OnCheck(window, "CheckBox5", &SetVerifyAfterBackup);
    OnCheck(window, "CheckBox6", &SetEjectAfterBackup);
    OnCheck(window, "CheckBox7", &SetExitAfterBackup);
    OnCheck(window, "CheckBox8", &SetSendProtocolMail);
    OnCheck(window, "CheckBox9", &SetBackupAtStart);
    OnSpin(window, "KeepSetsForDays", &SetKeepSetsForDays);
    OnCheck(window, "AllowPlainLogin", &SetAllowPlainLogin);
    if (auto* group = window.findChild<QButtonGroup*>("RadioGroup1Buttons"))
        QObject::connect(group, &QButtonGroup::idClicked, &window, [&window](int index) {
            window.RunHandler([&] { SetOverwriteRule(window.program(), index); });
        });
    if (auto* restorePath = window.control<QLineEdit>("Edit1"))
        QObject::connect(
            restorePath, &QLineEdit::textEdited, &window, [&window](const QString& text) {
                window.RunHandler([&] { SetRestorePath(window.program(), text.toStdString()); });
            });
    if (auto* codePage = window.control<QComboBox>("NameCodePage"))
        QObject::connect(
            codePage, &QComboBox::currentTextChanged, &window, [&window](const QString& text) {
                window.RunHandler([&] { SetNameCodePage(window.program(), text.toStdString()); });
            });
    for (const char* name : {"Edit2", "Edit3"})
        OnEdit(window, name, &EditProxySetting);
    for (const char* name : {"Edit4", "Edit5", "Edit6", "Edit7", "efrom", "eTo", "eSubject",
                             "eHost", "eUserid", "ePassword"})
        OnEdit(window, name, &EditOptionText);
    OnMemo(window, "Memo5", &EditIncludeList);
    OnMemo(window, "Memo1", &EditExcludeList);
}

} // namespace reelkeep::gui
