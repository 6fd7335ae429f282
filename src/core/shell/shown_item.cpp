/*
 * Maps Shown values to their names, weekday numbers to their check boxes, and lists the values for
 * callers that walk through them. It all works by casting between Shown and int, so it needs
 * enumerators that count up from 0 without gaps to kShownCount - 1.
 */
#include "shell/shown_item.h"

#include "common/errors.h"

#include <string>

namespace reelkeep {
namespace {

// The position is the numeric value of the Shown item: value 0 reads "StatusLine", value 1
// "BackupPage". An entry added, moved or removed here needs the same change in the enum. Too many
// names do not compile, but too few do, and the last items then get empty names; two swapped names
// go unnoticed as well.
constexpr std::array<std::string_view, kShownCount> kNames = {
    "StatusLine",
    "BackupPage",
    "BackupPanel",
    "AppendToSet",
    "SoftCompression",
    "ShortProtocol",
    "StartBackupButton",
    "SourceMegabytes",
    "TapeMegabytes",
    "BackupFiles",
    "SkippedFiles",
    "MegabytesPerSecond",
    "BackupCancelButton",
    "SchedulePanel",
    "AutostartBox",
    "ScheduleHour",
    "ScheduleMinute",
    "ScheduleLabel",
    "BackupDaysButton",
    "IncludeList",
    "AddIncludeDirectoryButton",
    "AddIncludeFilesButton",
    "AddDiskButton",
    "ClearIncludeButton",
    "LoadJobButton",
    "SaveJobButton",
    "ExcludeList",
    "AddExcludeDirectoryButton",
    "AddExcludeFilesButton",
    "ClearExcludeButton",
    "ExcludeLoadJobButton",
    "ExcludeSaveJobButton",
    "UndoClear",
    "RestorePage",
    "RestoreTree",
    "RestoreListCaption",
    "RestoreList",
    "TargetDiskField",
    "LoadCatalogButton",
    "StartRestoreButton",
    "RestoreToButton",
    "RestorePath",
    "AsOfDate",
    "ShowAsOfButton",
    "RestoreAsOfButton",
    "RestoreOptions",
    "RestoreTapeMegabytes",
    "RestoredMegabytes",
    "RestoredFiles",
    "RestoreCancelButton",
    "VerifyPage",
    "StartVerifyButton",
    "VerifiedFiles",
    "VerifiedMegabytes",
    "VerifyCancelButton",
    "VerifyAgainst",
    "VerifyAgainstPick",
    "VerifyReport",
    "ProtocolPage",
    "ProtocolLog",
    "LoadProtocolButton",
    "ClearProtocolButton",
    "CompressionOptions",
    "CompressionLevel",
    "VerifyAfterBackupBox",
    "EjectAfterBackupBox",
    "SendMailBox",
    "ExitAfterBackupBox",
    "BackupAtStartBox",
    "CommandBefore",
    "WaitBefore",
    "CommandAfter",
    "WaitAfter",
    "KeepSetsForDays",
    "NameCodePage",
    "BackupLevel",
    "ProxyServer",
    "ProxyPort",
    "EncryptBox",
    "Passphrase",
    "KeyFile",
    "OptionsSource",
    "EmailPage",
    "MailFrom",
    "MailTo",
    "MailHost",
    "MailSubject",
    "MailUserId",
    "MailPassword",
    "AllowPlainLogin",
    "ClearMailButton",
    "SendMailButton",
    "MailBody",
    "FileSelect",
    "FileSelectPath",
    "FileSelectAdd",
    "FileSelectExclude",
    "FileSelectNote",
    "PartitionTable",
    "DiskSelector",
    "WeekdayDialog",
    "MondayBox",
    "TuesdayBox",
    "WednesdayBox",
    "ThursdayBox",
    "FridayBox",
    "SaturdayBox",
    "SundayBox",
    "UpdateDialog",
    "UpdateNotes",
    "UpdateOwnVersion",
    "UpdateOfferedVersion",
};

} // namespace

std::string_view ShownName(Shown item) {
    // at() throws std::out_of_range for a value beyond the table instead of reading past its end.
    // The returned view points to a string literal, so it stays valid.
    return kNames.at(static_cast<std::size_t>(item));
}

Shown WeekdayBox(int day) {
    // Days count from 1 for Monday to 7 for Sunday; without this check 0 or 8 would give a
    // neighbouring item that is no weekday box.
    if (day < 1 || day > 7) throw RunError("No weekday " + std::to_string(day));
    // Day 3 gives MondayBox + 2, which is WednesdayBox as long as the seven boxes stand together
    // in this order.
    return static_cast<Shown>(static_cast<int>(Shown::MondayBox) + day - 1);
}

const std::array<Shown, kShownCount>& AllShown() {
    // Filled once, on the first call, and kept until the program ends, so callers may hold on to
    // the reference.
    static const std::array<Shown, kShownCount> all = [] {
        std::array<Shown, kShownCount> items{};
        for (int i = 0; i < kShownCount; ++i)
            items[static_cast<std::size_t>(i)] = static_cast<Shown>(i);
        return items;
    }();
    return all;
}

} // namespace reelkeep
