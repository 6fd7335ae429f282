#include "gui/job_controls.h"

#include "gui/backup_days_dialog.h"
#include "gui/file_select_dialog.h"
#include "gui/main_window.h"
#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_lists.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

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
    both("BitBtn10", "actionLoad", [&program] { BitBtn10Click(program); });
    both("BitBtn6", nullptr, [&program] { BitBtn10Click(program); });
    both("BitBtn11", "actionSave", [&program] { BitBtn11Click(program); });
    both("BitBtn5", nullptr, [&program] { BitBtn11Click(program); });
    both("BitBtn3", "actionAddDirDrive", [&program, picker] {
        BitBtn3Click(program);
        picker->raise();
    });
    both("BitBtn4", nullptr, [&program, picker] {
        BitBtn4Click(program);
        picker->raise();
    });
    both("BitBtn7", "actionAddFiles", [&program] { BitBtn7Click(program); });
    both("BitBtn15", nullptr, [&program] { BitBtn15Click(program); });
    both("BitBtn2", "actionClear", [&program] { BitBtn2Click(program); });
    both("BitBtn16", nullptr, [&program] { BitBtn16Click(program); });
    both("SpeedButton1", "actionBackupDays", [&program, days] {
        SpeedButton1Click(program);
        days->raise();
    });

    OnSpin(window, "SpinEdit1", &SpinEdit1Change);
    OnSpin(window, "SpinEdit2", &SpinEdit2Change);
    OnSpin(window, "SpinEdit3", &SpinEdit3Change);
    OnCheck(window, "CheckBox1", &CheckBox1Click);
    OnCheck(window, "CheckBox2", &CheckBox2Click);
    OnCheck(window, "CheckBox3", &CheckBox3Click);
    OnCheck(window, "CheckBox4", &CheckBox4Click);
    OnCheck(window, "CheckBox5", &CheckBox5Click);
    OnCheck(window, "CheckBox6", &CheckBox6Click);
    OnCheck(window, "CheckBox7", &CheckBox7Click);
    OnCheck(window, "CheckBox8", &CheckBox8Click);
    OnCheck(window, "CheckBox9", &CheckBox9Click);
    if (auto* group = window.findChild<QButtonGroup*>("RadioGroup1Buttons"))
        QObject::connect(group, &QButtonGroup::idClicked, &window, [&window](int index) {
            window.RunHandler([&] { RadioGroup1Click(window.program(), index); });
        });
    if (auto* restorePath = window.control<QLineEdit>("Edit1"))
        QObject::connect(
            restorePath, &QLineEdit::textEdited, &window, [&window](const QString& text) {
                window.RunHandler([&] { Edit1Change(window.program(), text.toStdString()); });
            });
    for (const char* name : {"Edit2", "Edit3"})
        OnEdit(window, name, &Edit2KeyUp);
    for (const char* name : {"Edit4", "Edit5", "Edit6", "Edit7", "efrom", "eTo", "eSubject",
                             "eHost", "eUserid", "ePassword"})
        OnEdit(window, name, &efromKeyUp);
    OnMemo(window, "Memo5", &Memo5Change);
    OnMemo(window, "Memo1", &Memo1Change);
}

} // namespace reelkeep::gui
