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
    int Hour = 21;   // SpinEdit1, 0..23
    int Minute = 30; // SpinEdit2, 0..59
    // Monday .. Sunday: CheckBox1 .. CheckBox7 of the "Backup every" dialog.
    std::array<bool, 7> BackupDays{true, true, true, true, true, true, true};

    // "Options".
    bool ShortProtocoll = true;               // CheckBox1
    bool Append = false;                      // CheckBox2
    bool AutostartBackup = true;              // CheckBox3 "Autostart Backup at:"
    bool BeginBackupAtStart = false;          // CheckBox9
    bool VerifyAfterBackup = false;           // CheckBox5
    bool EjectTapeAfterBackup = false;        // CheckBox6
    bool SendProtocollEmail = false;          // CheckBox8
    bool ExitAfterBackup = false;             // CheckBox7
    std::string DoBeforeBackup;               // Edit4: command line
    std::string DoBeforeBackupWaitTime = "0"; // Edit5: seconds, as typed
    std::string DoAfterBackup;                // Edit6: command line
    std::string DoAfterBackupWaitTime = "0";  // Edit7: seconds, as typed
    // A cartridge whose set is younger is never overwritten unasked; 0: no age limit.
    int KeepSetsForDays = 0; // KeepSetsForDays spin box

    // "Compressions".
    bool Softcompression = true; // CheckBox4
    int Faktor = 9;              // SpinEdit3, 1..9

    // "Proxy Settings".
    std::string ProxyServerIp;   // Edit3
    std::string ProxyPort = "0"; // Edit2, as typed

    // "Restore Settings".
    std::string RestorePath = "/tmp/"; // Edit1 on the Restore page
    int RestoreOptions = 0;            // RadioGroup1: 0 asking, 1 never, 2 ever
    // The code page of names on tapes written on Windows (NameCodePage on the Options page);
    // runs read it from ProgramState::NameCodePage, which follows it.
    std::string NameCodePage = "cp1252";

    // "Email Settings".
    std::string EmailFrom;     // efrom
    std::string EmailTo;       // eTo
    std::string EmailSubject;  // eSubject
    std::string EmailHost;     // eHost
    std::string EmailUserId;   // eUserid
    std::string EmailPassword; // ePassword, in clear only in memory
    // The job file's sealed password when it does not open (its key file gone, another
    // user's key): kept in the file as it is until a password is typed, never sent or shown.
    std::string EmailPasswordSealed;
    // AUTH also without TLS: the password then crosses the network readable.
    bool AllowPlainLogin = false; // AllowPlainLogin check box

    // The lists, one entry per line: include list Memo5, exclude list Memo1.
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
