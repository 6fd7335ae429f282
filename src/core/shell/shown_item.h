#pragma once

#include <array>
#include <string_view>

namespace reelkeep {

// Everything the core shows, fills, enables or reads back on the screen, by what it means.
// A host maps each item to what it has for it (the window to a widget, the terminal to a
// line or a counter); an item a host has nothing for is passed over.
enum class Shown {
    // The one-line status text under the pages.
    StatusLine,

    // The "Backup" page.
    BackupPage,
    BackupPanel, // the group of "Append", "Softcompression", "Short Protocoll", "Start Backup"
    AppendToSet, // "Append": the backup adds to the set on the tape
    SoftCompression,
    ShortProtocol,
    StartBackupButton,
    SourceMegabytes, // megabytes read from the disks so far
    TapeMegabytes,   // megabytes written to tape so far
    BackupFiles,     // files stored so far
    SkippedFiles,
    MegabytesPerSecond,
    BackupCancelButton,
    SchedulePanel, // the group of the autostart time and "Backup Days"
    AutostartBox,  // "Autostart Backup at:"
    ScheduleHour,
    ScheduleMinute,
    ScheduleLabel, // the autostart time as "hour:minute"
    BackupDaysButton,
    IncludeList,
    AddIncludeDirectoryButton,
    AddIncludeFilesButton,
    AddDiskButton, // "Disk": a whole disk as the source of an image backup
    ClearIncludeButton,
    LoadJobButton,
    SaveJobButton,
    ExcludeList,
    AddExcludeDirectoryButton,
    AddExcludeFilesButton,
    ClearExcludeButton,
    ExcludeLoadJobButton, // the "Load" beside the exclude list
    ExcludeSaveJobButton, // the "Save" beside the exclude list
    UndoClear,            // brings back the lines the last "Clear" took from a list

    // The "Restore" page.
    RestorePage,
    RestoreTree,        // the catalog as a tree; a double click puts an entry on the restore list
    RestoreListCaption, // "Restore List", or "Source Harddisk" for a disk image
    RestoreList,        // the entries to restore, or the source disk of an image
    TargetDiskField,    // the disk an image is written back to
    LoadCatalogButton,
    StartRestoreButton,
    RestoreToButton,
    RestorePath,
    AsOfDate,             // "As of": the date a tree and a restore of the media catalog are of
    ShowAsOfButton,       // "Show": the tree of that date
    RestoreAsOfButton,    // "Restore as of"
    RestoreOptions,       // "Restore with asking", "Overwrite never", "Overwrite ever"
    RestoreTapeMegabytes, // megabytes read from tape so far
    RestoredMegabytes,    // megabytes restored (or read into a catalog) so far
    RestoredFiles,        // files restored, or catalog entries read, so far
    RestoreCancelButton,

    // The "Verify" page.
    VerifyPage,
    StartVerifyButton,
    VerifiedFiles,
    VerifiedMegabytes, // megabytes read from tape so far
    VerifyCancelButton,
    VerifyAgainst, // the directory the files were restored to, compared instead of their places
    VerifyAgainstPick,
    VerifyReport,

    // The "Protocoll" page.
    ProtocolPage,
    ProtocolLog,
    LoadProtocolButton,  // stays usable during a run
    ClearProtocolButton, // stays usable during a run

    // The "Options" page.
    CompressionOptions, // the "Softcompression Options" group, shown with soft compression
    CompressionLevel,
    VerifyAfterBackupBox,
    EjectAfterBackupBox,
    SendMailBox, // "Send Protocoll Email  after Backup"
    ExitAfterBackupBox,
    BackupAtStartBox, // "Begin with  Backupprocedure at Start"
    CommandBefore,    // "Do before Backup :"
    WaitBefore,       // its "Wait Time :"
    CommandAfter,     // "Do after Backup :"
    WaitAfter,        // its "Wait Time :"
    KeepSetsForDays,
    NameCodePage,
    BackupLevel, // "Backup Level": Full, Differential, Incremental
    ProxyServer,
    ProxyPort,
    EncryptBox, // "Encrypt": the job's [Encryption] section
    Passphrase, // shown as dots; sealed in the job file
    KeyFile,
    OptionsSource, // "Options from : " and the job file

    // The "Email" page.
    EmailPage,
    MailFrom,
    MailTo,
    MailHost,
    MailSubject,
    MailUserId,
    MailPassword,
    AllowPlainLogin,
    ClearMailButton, // stays usable during a run
    SendMailButton,  // stays usable during a run
    MailBody,        // the protocol of the run, sent as the mail's text

    // The directory picker of the include and exclude lists.
    FileSelect,
    FileSelectPath,
    FileSelectAdd,     // adds the directory to the include list
    FileSelectExclude, // adds the directory to the exclude list
    FileSelectNote,    // why a typed directory was not taken

    // The partition table of a disk backup or restore.
    PartitionTable,
    DiskSelector,

    // The "Backup every" dialog.
    WeekdayDialog,
    MondayBox,
    TuesdayBox,
    WednesdayBox,
    ThursdayBox,
    FridayBox,
    SaturdayBox,
    SundayBox,

    // The dialog of a newer version.
    UpdateDialog,
    UpdateNotes,          // the version file as fetched
    UpdateOwnVersion,     // the version running
    UpdateOfferedVersion, // the version offered
};

inline constexpr int kShownCount = static_cast<int>(Shown::UpdateOfferedVersion) + 1;

// The item's name as written above ("ProtocolLog"), for messages and lookups.
std::string_view ShownName(Shown item);

// The weekday box of the "Backup every" dialog, 1 Monday .. 7 Sunday.
Shown WeekdayBox(int day);

// Every item, in the order above.
const std::array<Shown, kShownCount>& AllShown();

} // namespace reelkeep
