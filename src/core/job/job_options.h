#pragma once

#include <array>
#include <string>
#include <vector>

namespace reelkeep {

// "Keep sets for days" goes up to a hundred years.
constexpr int kMaxKeepSetsForDays = 36500;

// The backup job: every option of the job file and both lists, as the controls show them.
// Runs read their settings here. Initial values are the controls' values before any job is
// loaded.
struct JobOptions {
    // Schedule ("Backup_Time", "Backup_Day").
    int Hour = 21;   // Shown::ScheduleHour, 0..23
    int Minute = 30; // Shown::ScheduleMinute, 0..59
    // Monday .. Sunday: the weekday boxes of the "Backup every" dialog.
    std::array<bool, 7> BackupDays{true, true, true, true, true, true, true};

    // "Options".
    bool ShortProtocoll = true;               // Shown::ShortProtocol
    bool Append = false;                      // Shown::AppendToSet
    bool AutostartBackup = true;              // Shown::AutostartBox "Autostart Backup at:"
    bool BeginBackupAtStart = false;          // Shown::BackupAtStartBox
    bool VerifyAfterBackup = false;           // Shown::VerifyAfterBackupBox
    bool EjectTapeAfterBackup = false;        // Shown::EjectAfterBackupBox
    bool SendProtocollEmail = false;          // Shown::SendMailBox
    bool ExitAfterBackup = false;             // Shown::ExitAfterBackupBox
    std::string DoBeforeBackup;               // Shown::CommandBefore: command line
    std::string DoBeforeBackupWaitTime = "0"; // Shown::WaitBefore: seconds, as typed
    std::string DoAfterBackup;                // Shown::CommandAfter: command line
    std::string DoAfterBackupWaitTime = "0";  // Shown::WaitAfter: seconds, as typed
    // A cartridge whose set is younger is never overwritten unasked; 0: no age limit.
    int KeepSetsForDays = 0; // Shown::KeepSetsForDays
    // "Backup Level": "Full", "Differential" (what changed since the last full backup of the
    // job) or "Incremental" (since its last backup of any level). Shown::BackupLevel
    std::string Level = "Full";
    // The level of the next run when a command names one ("backup --level"); empty: Level.
    std::string LevelOfRun;

    // "Compressions".
    bool Softcompression = true; // Shown::SoftCompression
    int Faktor = 9;              // Shown::CompressionLevel, 1..9

    // "Proxy Settings".
    std::string ProxyServerIp;   // Shown::ProxyServer
    std::string ProxyPort = "0"; // Shown::ProxyPort, as typed

    // "Restore Settings".
    std::string RestorePath = "/tmp/"; // Shown::RestorePath
    int RestoreOptions = 0;            // Shown::RestoreOptions: 0 asking, 1 never, 2 ever
    // The code page of names on tapes written on Windows (Shown::NameCodePage on the Options page);
    // runs read it from ProgramState::NameCodePage, which follows it.
    std::string NameCodePage = "cp1252";

    // "Email Settings".
    std::string EmailFrom;     // Shown::MailFrom
    std::string EmailTo;       // Shown::MailTo
    std::string EmailSubject;  // Shown::MailSubject
    std::string EmailHost;     // Shown::MailHost
    std::string EmailUserId;   // Shown::MailUserId
    std::string EmailPassword; // Shown::MailPassword, in clear only in memory
    // The job file's sealed password when it does not open (its key file gone, another
    // user's key): kept in the file as it is until a password is typed, never sent or shown.
    std::string EmailPasswordSealed;
    // AUTH also without TLS: the password then crosses the network readable.
    bool AllowPlainLogin = false; // Shown::AllowPlainLogin

    // "Encryption": every file record and the catalog as AES-256 encrypted zips.
    bool Encrypt = false;   // Shown::EncryptBox
    std::string Passphrase; // Shown::Passphrase, in clear only in memory
    // The job file's sealed passphrase when it does not open; kept as it is, never used.
    std::string PassphraseSealed;
    // A file whose first line is the passphrase, for runs without an operator.
    std::string KeyFile; // Shown::KeyFile

    // The lists, one entry per line (Shown::IncludeList, Shown::ExcludeList).
    std::vector<std::string> IncludeList;
    std::vector<std::string> ExcludeList;
    // Not stored in the job file: the lists as last loaded or saved (closing asks to save
    // changes), and the lines the last "Clear" took from a list (its undo).
    std::vector<std::string> StoredIncludeList;
    std::vector<std::string> StoredExcludeList;
    std::vector<std::string> ClearedLines;
    bool ClearedFromInclude = true;

    // Settings the components took over from the options: the zip level, and the proxy of
    // the version check (port 0 when the port text is empty or not a whole number).
    int CompressionLevel = 9;
    std::string HttpProxyServer;
    int HttpProxyPort = 0;

    // The directory picker: whether "&Add" appends to the include list (true) or sets the
    // restore path, and the path it holds (empty until a folder is selected).
    bool DirPickerForBackup = false;
    std::string PickerPath;
};

} // namespace reelkeep
