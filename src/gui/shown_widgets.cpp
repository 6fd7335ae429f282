/*
 * Holds the compile-time table that ties each Shown item to the object name of its widget, and
 * hands out the whole table or a single name. The row's position is the key: ObjectName indexes
 * the array with the enum's value instead of searching, so the rows must stand in enum order. A
 * check run during compilation stops the build when they do not. A new item therefore needs its
 * row at the same position as its enumerator, with kShownCount matching. A name with a dot, such
 * as "File_Select.Path", carries the name of its dialog before the dot.
 */
#include "gui/shown_widgets.h"

#include <QMainWindow>
#include <QStatusBar>

namespace reelkeep::gui {
namespace {

// What the core shows, the widget (or dialog) that shows it, and the control id the widget
// had before the widgets were named for what they show, kept for tracing.
constexpr std::array<ShownWidget, kShownCount> kShownWidgets = {{
    {Shown::StatusLine, "statusLine", "StatusLine"},
    {Shown::BackupPage, "backupPage", "TabSheet1"},
    {Shown::BackupPanel, "backupPanel", "Panel10"},
    {Shown::AppendToSet, "appendToSet", "CheckBox2"},
    {Shown::SoftCompression, "softCompression", "CheckBox4"},
    {Shown::ShortProtocol, "shortProtocol", "CheckBox1"},
    {Shown::StartBackupButton, "startBackupButton", "BitBtn1"},
    {Shown::SourceMegabytes, "sourceMegabytes", "LEDDisplay1"},
    {Shown::TapeMegabytes, "tapeMegabytes", "LEDDisplay2"},
    {Shown::BackupFiles, "backupFiles", "LEDDisplay5"},
    {Shown::SkippedFiles, "skippedFiles", "LEDDisplay8"},
    {Shown::MegabytesPerSecond, "megabytesPerSecond", "LEDDisplay9"},
    {Shown::BackupCancelButton, "backupCancelButton", "BitBtn8"},
    {Shown::SchedulePanel, "schedulePanel", "Panel1"},
    {Shown::AutostartBox, "autostartBox", "CheckBox3"},
    {Shown::ScheduleHour, "scheduleHour", "SpinEdit1"},
    {Shown::ScheduleMinute, "scheduleMinute", "SpinEdit2"},
    {Shown::ScheduleLabel, "scheduleLabel", "Label1"},
    {Shown::BackupDaysButton, "backupDaysButton", "SpeedButton1"},
    {Shown::IncludeList, "includeList", "Memo5"},
    {Shown::AddIncludeDirectoryButton, "addIncludeDirectoryButton", "BitBtn3"},
    {Shown::AddIncludeFilesButton, "addIncludeFilesButton", "BitBtn7"},
    {Shown::AddDiskButton, "addDiskButton", "BitBtn22"},
    {Shown::ClearIncludeButton, "clearIncludeButton", "BitBtn2"},
    {Shown::LoadJobButton, "loadJobButton", "BitBtn10"},
    {Shown::SaveJobButton, "saveJobButton", "BitBtn11"},
    {Shown::ExcludeList, "excludeList", "Memo1"},
    {Shown::AddExcludeDirectoryButton, "addExcludeDirectoryButton", "BitBtn4"},
    {Shown::AddExcludeFilesButton, "addExcludeFilesButton", "BitBtn15"},
    {Shown::ClearExcludeButton, "clearExcludeButton", "BitBtn16"},
    {Shown::ExcludeLoadJobButton, "excludeLoadJobButton", "BitBtn6"},
    {Shown::ExcludeSaveJobButton, "excludeSaveJobButton", "BitBtn5"},
    {Shown::UndoClear, "UndoClear", "UndoClear"},
    {Shown::RestorePage, "restorePage", "TabSheet2"},
    {Shown::RestoreTree, "restoreTree", "TreeView1"},
    {Shown::RestoreListCaption, "restoreListCaption", "Label11"},
    {Shown::RestoreList, "restoreList", "Memo3"},
    {Shown::TargetDiskField, "targetDiskField", "Edit8"},
    {Shown::LoadCatalogButton, "loadCatalogButton", "BitBtn14"},
    {Shown::StartRestoreButton, "startRestoreButton", "BitBtn13"},
    {Shown::RestoreToButton, "restoreToButton", "BitBtn12"},
    {Shown::RestorePath, "restorePath", "Edit1"},
    {Shown::AsOfDate, "asOfDate", "asOfDate"},
    {Shown::ShowAsOfButton, "showAsOf", "showAsOf"},
    {Shown::RestoreAsOfButton, "restoreAsOf", "restoreAsOf"},
    {Shown::RestoreOptions, "restoreOptions", "RadioGroup1"},
    {Shown::RestoreTapeMegabytes, "restoreTapeMegabytes", "LEDDisplay10"},
    {Shown::RestoredMegabytes, "restoredMegabytes", "LEDDisplay6"},
    {Shown::RestoredFiles, "restoredFiles", "LEDDisplay7"},
    {Shown::RestoreCancelButton, "restoreCancelButton", "BitBtn9"},
    {Shown::VerifyPage, "verifyPage", "TabSheet3"},
    {Shown::StartVerifyButton, "startVerifyButton", "Button3"},
    {Shown::VerifiedFiles, "verifiedFiles", "LEDDisplay4"},
    {Shown::VerifiedMegabytes, "verifiedMegabytes", "LEDDisplay3"},
    {Shown::VerifyCancelButton, "verifyCancelButton", "BitBtn17"},
    {Shown::VerifyAgainst, "VerifyAgainst", "VerifyAgainst"},
    {Shown::VerifyAgainstPick, "VerifyAgainstPick", "VerifyAgainstPick"},
    {Shown::VerifyReport, "verifyReport", "Memo4"},
    {Shown::ProtocolPage, "protocolPage", "TabSheet4"},
    {Shown::ProtocolLog, "protocolLog", "Memo2"},
    {Shown::LoadProtocolButton, "loadProtocolButton", "BitBtn18"},
    {Shown::ClearProtocolButton, "clearProtocolButton", "BitBtn19"},
    {Shown::CompressionOptions, "compressionOptions", "GroupBox1"},
    {Shown::CompressionLevel, "compressionLevel", "SpinEdit3"},
    {Shown::VerifyAfterBackupBox, "verifyAfterBackupBox", "CheckBox5"},
    {Shown::EjectAfterBackupBox, "ejectAfterBackupBox", "CheckBox6"},
    {Shown::SendMailBox, "sendMailBox", "CheckBox8"},
    {Shown::ExitAfterBackupBox, "exitAfterBackupBox", "CheckBox7"},
    {Shown::BackupAtStartBox, "backupAtStartBox", "CheckBox9"},
    {Shown::CommandBefore, "commandBefore", "Edit4"},
    {Shown::WaitBefore, "waitBefore", "Edit5"},
    {Shown::CommandAfter, "commandAfter", "Edit6"},
    {Shown::WaitAfter, "waitAfter", "Edit7"},
    {Shown::KeepSetsForDays, "KeepSetsForDays", "KeepSetsForDays"},
    {Shown::NameCodePage, "NameCodePage", "NameCodePage"},
    {Shown::BackupLevel, "BackupLevel", "BackupLevel"},
    {Shown::ProxyServer, "proxyServer", "Edit3"},
    {Shown::ProxyPort, "proxyPort", "Edit2"},
    {Shown::EncryptBox, "encryptBox", "encryptBox"},
    {Shown::Passphrase, "passphrase", "passphrase"},
    {Shown::KeyFile, "keyFile", "keyFile"},
    {Shown::OptionsSource, "optionsSource", "Label19"},
    {Shown::EmailPage, "emailPage", "TabSheet8"},
    {Shown::MailFrom, "efrom", "efrom"},
    {Shown::MailTo, "eTo", "eTo"},
    {Shown::MailHost, "eHost", "eHost"},
    {Shown::MailSubject, "eSubject", "eSubject"},
    {Shown::MailUserId, "eUserid", "eUserid"},
    {Shown::MailPassword, "ePassword", "ePassword"},
    {Shown::AllowPlainLogin, "AllowPlainLogin", "AllowPlainLogin"},
    {Shown::ClearMailButton, "clearMailButton", "BitBtn20"},
    {Shown::SendMailButton, "sendMailButton", "BitBtn21"},
    {Shown::MailBody, "mailBody", "reMessageText"},
    {Shown::FileSelect, "File_Select", "File_Select"},
    {Shown::FileSelectPath, "File_Select.Path", "File_Select.Edit1"},
    {Shown::FileSelectAdd, "File_Select.Add", "File_Select.BitBtn1"},
    {Shown::FileSelectExclude, "File_Select.Exclude", "File_Select.BitBtn3"},
    {Shown::FileSelectNote, "File_Select.Note", "File_Select.Note"},
    {Shown::PartitionTable, "Partition_Table", "Partition_Table"},
    {Shown::DiskSelector, "Partition_Table.DiskSelector", "Partition_Table.SpinEdit1"},
    {Shown::WeekdayDialog, "Backup_days", "Backup_days"},
    {Shown::MondayBox, "Backup_days.Monday", "Backup_days.CheckBox1"},
    {Shown::TuesdayBox, "Backup_days.Tuesday", "Backup_days.CheckBox2"},
    {Shown::WednesdayBox, "Backup_days.Wednesday", "Backup_days.CheckBox3"},
    {Shown::ThursdayBox, "Backup_days.Thursday", "Backup_days.CheckBox4"},
    {Shown::FridayBox, "Backup_days.Friday", "Backup_days.CheckBox5"},
    {Shown::SaturdayBox, "Backup_days.Saturday", "Backup_days.CheckBox6"},
    {Shown::SundayBox, "Backup_days.Sunday", "Backup_days.CheckBox7"},
    {Shown::UpdateDialog, "Reelkeep_Update", "Reelkeep_Update"},
    {Shown::UpdateNotes, "Reelkeep_Update.Notes", "Reelkeep_Update.Memo1"},
    {Shown::UpdateOwnVersion, "Reelkeep_Update.OwnVersion", "Reelkeep_Update.Label6"},
    {Shown::UpdateOfferedVersion, "Reelkeep_Update.OfferedVersion", "Reelkeep_Update.Label3"},
}};

// Compares each row's item with the row's index. StatusLine stands at index 0 and BackupPage at
// index 1, so their enum values must be 0 and 1; were the two rows exchanged, the loop would find
// the value 1 at index 0 and return false at once. A row left out in the middle is found the same
// way, because the rows after it move up by one and no longer match.
constexpr bool InTableOrder() {
    // The loop runs to the array's full size, not to the last row written. Rows missing at the end
    // are filled with zeros by the language, so their item has the value 0 at an index above 0 and
    // the check fails there too. Surplus rows do not get this far, since the array takes no more
    // than kShownCount.
    for (std::size_t i = 0; i < kShownWidgets.size(); ++i)
        if (static_cast<std::size_t>(kShownWidgets[i].item) != i) return false;
    return true;
}
// ObjectName relies on this. Without it a row put in the wrong place would still compile, and a
// caller would get the name of another item's widget. The check covers the item column alone: the
// object names must agree with those given where the widgets are built, which is certain only
// where the builder itself calls ObjectName, as the update dialog does for its version labels and
// notes.
static_assert(InTableOrder(), "every item once, in the order of the enum");

} // namespace

// The reference is to a constant with static storage, so callers may keep it, and the name
// pointers in its rows, for as long as the program runs. When walking the table, a row's index can
// be used as its item's enum value.
const std::array<ShownWidget, kShownCount>& ShownWidgets() {
    return kShownWidgets;
}

// Takes one array access, whatever the size of the table. `item` must be one of the table's
// enumerators: the index is not range-checked, so a number cast to Shown has to be below
// kShownCount. For example, Shown::AsOfDate gives "asOfDate".
QString ObjectName(Shown item) {
    // The names are plain ASCII, which Latin-1 reads unchanged. The QString is a copy of its own,
    // independent of the table.
    return QString::fromLatin1(kShownWidgets[static_cast<std::size_t>(item)].objectName);
}

} // namespace reelkeep::gui
