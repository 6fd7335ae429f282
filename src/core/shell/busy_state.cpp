#include "shell/busy_state.h"

#include "shell/busy_cursor.h"

#include <array>

namespace reelkeep {
namespace {

constexpr std::array<std::string_view, 14> kListControls = {
    "BitBtn3", "BitBtn7", "BitBtn22", "Memo5",    "CheckBox2", "CheckBox5",   "BitBtn4",
    "BitBtn5", "BitBtn6", "BitBtn15", "BitBtn16", "Memo1",     "RadioGroup1", "Memo3",
};

constexpr std::array<std::string_view, 41> kJobControls = {
    "BitBtn2",         "BitBtn10",     "BitBtn11",      "BitBtn1",
    "Panel10",         "Panel1",       "CheckBox1",     "CheckBox3",
    "CheckBox4",       "SpinEdit1",    "SpinEdit2",     "SpeedButton1",
    "Label1",          "BitBtn14",     "BitBtn13",      "BitBtn12",
    "Edit1",           "Button3",      "CheckBox6",     "CheckBox7",
    "CheckBox8",       "CheckBox9",    "SpinEdit3",     "Edit2",
    "Edit3",           "Edit4",        "Edit5",         "Edit6",
    "Edit7",           "efrom",        "eTo",           "eSubject",
    "eHost",           "eUserid",      "ePassword",     "KeepSetsForDays",
    "AllowPlainLogin", "NameCodePage", "VerifyAgainst", "VerifyAgainstPick",
    "UndoClear",
};

constexpr std::array<std::string_view, 3> kCancelButtons = {"BitBtn8", "BitBtn9", "BitBtn17"};

void SetAll(Program& program, std::span<const std::string_view> names, bool enabled) {
    for (auto name : names)
        program.host.SetEnabled(std::string(name), enabled);
}

void ShowCancelButtons(Program& program, bool visible) {
    for (auto name : kCancelButtons)
        program.host.SetVisible(std::string(name), visible);
}

} // namespace

std::span<const std::string_view> ListControls() {
    return kListControls;
}
std::span<const std::string_view> JobControls() {
    return kJobControls;
}
std::span<const std::string_view> CancelButtons() {
    return kCancelButtons;
}

void LockLists(Program& program) {
    SetAll(program, ListControls(), false);
}

void UnlockLists(Program& program) {
    SetAll(program, ListControls(), true);
}

void EnterBusyState(Program& program) {
    LockLists(program);
    ShowCancelButtons(program, true);
    SetAll(program, JobControls(), false);
    PumpMessages(program, 1);
}

void LeaveBusyState(Program& program) {
    UnlockLists(program);
    ShowCancelButtons(program, false);
    SetAll(program, JobControls(), true);
    program.host.SetEnabled("CheckBox2", true); // "Append" once more
    PumpMessages(program, 1);
}

void AskToCancelRun(Program& program) {
    if (program.host.MessageBox("Do you want to cancel this operation?", "Confirm",
                                MessageKind::Confirmation, Buttons::YesNo) != Answer::Yes)
        return;
    program.host.MessageBox("canceld.", "Information", MessageKind::Information, Buttons::Ok);
    program.state.CancelFlag = true;
}

} // namespace reelkeep
