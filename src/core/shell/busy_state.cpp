/*
 * Disables the controls that must not be used during a run, shows the cancel buttons, and reverses
 * both afterwards. Three fixed tables name the controls, and the functions that enter and leave
 * the busy state walk through them. LockLists and UnlockLists cover the list table alone and are
 * also the first step of entering and leaving. Cancelling goes another way, through a flag in the
 * program state.
 */
#include "shell/busy_state.h"

#include "shell/busy_cursor.h"

#include <array>

namespace reelkeep {
namespace {

// What a run locks while it reads or writes the lists and the restore choice.
constexpr std::array kListControls = {
    Shown::AddIncludeDirectoryButton,
    Shown::AddIncludeFilesButton,
    Shown::AddDiskButton,
    Shown::IncludeList,
    Shown::AppendToSet,
    Shown::VerifyAfterBackupBox,
    Shown::AddExcludeDirectoryButton,
    Shown::ExcludeSaveJobButton,
    Shown::ExcludeLoadJobButton,
    Shown::AddExcludeFilesButton,
    Shown::ClearExcludeButton,
    Shown::ExcludeList,
    Shown::RestoreOptions,
    Shown::RestoreList,
};

// What would start another run or change the job while one runs.
constexpr std::array kJobControls = {
    Shown::ClearIncludeButton,
    Shown::LoadJobButton,
    Shown::SaveJobButton,
    Shown::StartBackupButton,
    Shown::BackupPanel,
    Shown::SchedulePanel,
    Shown::ShortProtocol,
    Shown::AutostartBox,
    Shown::SoftCompression,
    Shown::ScheduleHour,
    Shown::ScheduleMinute,
    Shown::BackupDaysButton,
    Shown::ScheduleLabel,
    Shown::LoadCatalogButton,
    Shown::StartRestoreButton,
    Shown::RestoreToButton,
    Shown::RestorePath,
    Shown::AsOfDate,
    Shown::ShowAsOfButton,
    Shown::RestoreAsOfButton,
    Shown::StartVerifyButton,
    Shown::EjectAfterBackupBox,
    Shown::ExitAfterBackupBox,
    Shown::SendMailBox,
    Shown::BackupAtStartBox,
    Shown::CompressionLevel,
    Shown::ProxyPort,
    Shown::ProxyServer,
    Shown::CommandBefore,
    Shown::WaitBefore,
    Shown::CommandAfter,
    Shown::WaitAfter,
    Shown::MailFrom,
    Shown::MailTo,
    Shown::MailSubject,
    Shown::MailHost,
    Shown::MailUserId,
    Shown::MailPassword,
    Shown::KeepSetsForDays,
    Shown::AllowPlainLogin,
    Shown::EncryptBox,
    Shown::Passphrase,
    Shown::KeyFile,
    Shown::NameCodePage,
    Shown::BackupLevel,
    Shown::VerifyAgainst,
    Shown::VerifyAgainstPick,
    Shown::UndoClear,
};

// These are shown and hidden rather than enabled and disabled, and they are in neither table
// above, so locking cannot take away the way to cancel.
constexpr std::array kCancelButtons = {
    Shown::BackupCancelButton,
    Shown::RestoreCancelButton,
    Shown::VerifyCancelButton,
};

// The former state is not remembered: unlocking enables every listed control, including one that
// was disabled before the lock.
void SetAll(Host& host, std::span<const Shown> items, bool enabled) {
    for (Shown item : items)
        host.SetEnabled(item, enabled);
}

void ShowCancelButtons(Host& host, bool visible) {
    for (Shown button : kCancelButtons)
        host.SetVisible(button, visible);
}

} // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it.
std::span<const Shown> ListControls() {
    return kListControls;
}
std::span<const Shown> JobControls() {
    return kJobControls;
}
std::span<const Shown> CancelButtons() {
    return kCancelButtons;
}

void LockLists(Host& host) {
    SetAll(host, ListControls(), false);
}

void UnlockLists(Host& host) {
    SetAll(host, ListControls(), true);
}

void EnterBusyState(Host& host) {
    LockLists(host);
    ShowCancelButtons(host, true);
    SetAll(host, JobControls(), false);
    PumpMessages(host, 1);
}

// Calls do not nest: one LeaveBusyState enables everything, however many times the state was
// entered.
void LeaveBusyState(Host& host) {
    UnlockLists(host);
    ShowCancelButtons(host, false);
    SetAll(host, JobControls(), true);
    host.SetEnabled(Shown::AppendToSet, true); // "Append" once more
    PumpMessages(host, 1);
}

void AskToCancelRun(Host& host, ProgramState& state) {
    if (host.MessageBox("Do you want to cancel this operation?", "Confirm",
                        MessageKind::Confirmation, Buttons::YesNo) != Answer::Yes)
        return;
    host.MessageBox("canceld.", "Information", MessageKind::Information, Buttons::Ok);
    // The flag is only a request: nothing is stopped here, and it is set after the second box has
    // returned. Any answer but Yes leaves it as it was.
    state.CancelFlag = true;
}

} // namespace reelkeep
