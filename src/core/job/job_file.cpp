/*
 * Moves a backup job between its INI file, the JobOptions in memory and the controls on screen.
 * LoadJob is the centre: it reads the file named by state.JobFileName or creates it, pushes the
 * options to the host, then fills the include and exclude lists. Its callers hold a
 * JobLoadingScope meanwhile, and SaveJobOptions does nothing while JobLoading is set. There are
 * two ways of saving: SaveJobOptions updates just the options in the existing file, while
 * SaveJobFile writes a new document with lists and options. Remembered lists tell at closing time
 * whether the lists still need saving.
 */
#include "job/job_file.h"

#include "common/errors.h"
#include "common/name_code_page.h"
#include "common/text_file.h"
#include "job/job_lists.h"
#include "job/job_options.h"
#include "job/password_protection.h"
#include "shell/busy_cursor.h"
#include "shell/busy_state.h"

#include <algorithm>
#include <array>

namespace reelkeep {
namespace {

// The position is the index into JobOptions::BackupDays and the text is the key in the file, so
// reordering would shift every stored day and renaming would lose it.
constexpr std::array<const char*, 7> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};
// Ends a list when read back: the value of a missing index.
const std::string kNoValue = "no Value";

std::vector<std::string> ReadList(const IniFile& ini, const std::string& section) {
    std::vector<std::string> lines;
    for (std::size_t i = 0;; ++i) {
        // Keys run Path0, Path1 and so on, and the first missing one ends the list. With Path0 and
        // Path2 present, only Path0 is read, so a writer must number without gaps.
        std::string value = ini.ReadString(section, "Path" + std::to_string(i), kNoValue);
        if (value == kNoValue) return lines;
        lines.push_back(std::move(value));
    }
}

void WriteList(IniFile& ini, const std::string& section, const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 0; i < lines.size(); ++i)
        values.emplace_back("Path" + std::to_string(i), lines[i]);
    ini.WriteStrings(section, values);
}

// The proxy port the version check uses: the whole number in the port text, 0 when the text
// is empty or not a whole number.
int ProxyPortNumber(const std::string& text) {
    int port = 0;
    return ParseProfileInteger(text, port) ? port : 0;
}

} // namespace

// Fills the stored options only. A missing key gets the default given here, so files without the
// newer keys still load. The lists and the running copies such as CompressionLevel and
// HttpProxyPort are not touched; LoadJob and PushJobOptions see to those.
void ReadJobOptions(const IniFile& ini, JobOptions& job) {
    // Numbers out of range are pulled to the nearest limit instead of being refused: hour 25
    // becomes 23 and hour -1 becomes 0.
    job.Hour = std::clamp(ini.ReadInteger("Backup_Time", "Hour", 21), 0, 23);
    job.Minute = std::clamp(ini.ReadInteger("Backup_Time", "Minute", 30), 0, 59);
    for (std::size_t d = 0; d < kWeekdays.size(); ++d)
        job.BackupDays[d] = ini.ReadBool("Backup_Day", kWeekdays[d], true);
    job.ShortProtocoll = ini.ReadBool("Options", "Short Protocoll", true);
    job.Append = ini.ReadBool("Options", "Append", false);
    job.AutostartBackup = ini.ReadBool("Options", "Autostart Backup", false);
    job.BeginBackupAtStart = ini.ReadBool("Options", "Begin Backup at start", false);
    job.VerifyAfterBackup = ini.ReadBool("Options", "Verify after Backup", false);
    job.EjectTapeAfterBackup = ini.ReadBool("Options", "Eject Tape after Backup", false);
    job.SendProtocollEmail = ini.ReadBool("Options", "Send Protocoll Email after Backup", false);
    job.ExitAfterBackup = ini.ReadBool("Options", "Exit Reelkeep Backup", false);
    job.DoBeforeBackup = ini.ReadString("Options", "Do before Backup", "");
    job.DoBeforeBackupWaitTime = ini.ReadString("Options", "Do before Backup Wait Time", "0");
    job.DoAfterBackup = ini.ReadString("Options", "Do after Backup", "");
    job.DoAfterBackupWaitTime = ini.ReadString("Options", "Do after Backup Wait Time", "0");
    job.KeepSetsForDays =
        std::clamp(ini.ReadInteger("Options", "Keep sets for days", 0), 0, kMaxKeepSetsForDays);
    job.Level = ini.ReadString("Options", "Backup Level", "Full");
    // Anything but the two exact spellings counts as a full backup, so "incremental" in lower case
    // becomes "Full" too.
    if (job.Level != "Differential" && job.Level != "Incremental") job.Level = "Full";
    job.Softcompression = ini.ReadBool("Compressions", "Softcompression", true);
    job.Faktor = std::clamp(ini.ReadInteger("Compressions", "Faktor", 9), 1, 9);
    job.ProxyServerIp = ini.ReadString("Proxy Settings", "Proxy Server IP", "");
    job.ProxyPort = ini.ReadString("Proxy Settings", "Proxy Port", "0");
    job.RestorePath = ini.ReadString("Restore Settings", "Restore Path", "/tmp");
    job.RestoreOptions =
        std::clamp(ini.ReadInteger("Restore Settings", "Restore Options", 0), 0, 2);
    job.NameCodePage = ini.ReadString("Restore Settings", "Name Code Page", kDefaultNameCodePage);
    job.EmailFrom = ini.ReadString("Email Settings", "From", "");
    job.EmailTo = ini.ReadString("Email Settings", "To", "");
    job.EmailSubject = ini.ReadString("Email Settings", "Subject", "Reelkeep Backup Report");
    job.EmailHost = ini.ReadString("Email Settings", "Host", "");
    job.EmailUserId = ini.ReadString("Email Settings", "UserId", "");
    const std::string storedPassword = ini.ReadString("Email Settings", "Password", "");
    // A stored password that cannot be turned back into plain text keeps its stored form in
    // EmailPasswordSealed. WriteJobOptions then writes that text back unchanged, so saving some
    // other option does not destroy it. On success the sealed field is empty and the plain
    // password counts.
    const StoredPassword password = ReadStoredPassword(storedPassword);
    job.EmailPassword = password.password;
    // The job loads all the same; the mail refuses to go out and says why.
    job.EmailPasswordSealed = password.failure.empty() ? "" : storedPassword;
    job.AllowPlainLogin = ini.ReadBool("Email Settings", "Allow plain login", false);
    job.Encrypt = ini.ReadBool("Encryption", "Encrypt", false);
    const std::string storedPassphrase = ini.ReadString("Encryption", "Passphrase", "");
    // Same rule as for the mail password: the stored text survives in PassphraseSealed when it
    // cannot be opened.
    const StoredPassword passphrase = ReadStoredPassword(storedPassphrase);
    job.Passphrase = passphrase.password;
    job.PassphraseSealed = passphrase.failure.empty() ? "" : storedPassphrase;
    job.KeyFile = ini.ReadString("Encryption", "Key File", "");
}

namespace {

// A job file made from scratch: the example include lines, the schedule as it is shown,
// every weekday, and the new-file option values ("Restore Options" is not written).
void WriteNewJobFile(IniFile& ini, const JobOptions& job) {
    // Keys not written here, such as "Keep sets for days", "Backup Level" and "Encrypt", get their
    // defaults from ReadJobOptions at the next load.
    WriteList(ini, "Backup_files", kNewJobIncludeList);
    ini.WriteInteger("Backup_Time", "Hour", job.Hour);
    ini.WriteInteger("Backup_Time", "Minute", job.Minute);
    for (const char* day : kWeekdays)
        ini.WriteBool("Backup_Day", day, true);
    ini.WriteBool("Options", "Short Protocoll", true);
    ini.WriteBool("Options", "Append", false);
    ini.WriteBool("Options", "Autostart Backup", false);
    ini.WriteBool("Options", "Begin Backup at start", false);
    ini.WriteBool("Options", "Verify after Backup", false);
    ini.WriteBool("Options", "Eject Tape after Backup", false);
    ini.WriteBool("Options", "Send Protocoll Email after Backup", false);
    ini.WriteBool("Options", "Exit Reelkeep Backup", false);
    ini.WriteString("Options", "Do before Backup", "");
    ini.WriteString("Options", "Do before Backup Wait Time", "0");
    ini.WriteString("Options", "Do after Backup", "");
    ini.WriteString("Options", "Do after Backup Wait Time", "0");
    ini.WriteBool("Compressions", "Softcompression", true);
    ini.WriteInteger("Compressions", "Faktor", 9);
    ini.WriteString("Proxy Settings", "Proxy Server IP", "");
    ini.WriteString("Proxy Settings", "Proxy Port", "0");
    ini.WriteString("Restore Settings", "Restore Path", "/tmp/");
    ini.WriteString("Email Settings", "From", "");
    ini.WriteString("Email Settings", "To", "");
    ini.WriteString("Email Settings", "Subject", "Reelkeep Backup Report");
    ini.WriteString("Email Settings", "Host", "");
    ini.WriteString("Email Settings", "UserId", "");
    ini.WriteString("Email Settings", "Password", "");
}

void ShowOptionsFrom(Host& host, const std::string& fileName) {
    host.SetText(Shown::OptionsSource, "Options from : " + fileName);
}

} // namespace

// The counterpart of ReadJobOptions: section and key names must agree in both, or an option falls
// back to its default at the next load. It only changes the given document; calling Save is left
// to the callers.
void WriteJobOptions(IniFile& ini, const JobOptions& job) {
    ini.WriteInteger("Backup_Time", "Hour", job.Hour);
    ini.WriteInteger("Backup_Time", "Minute", job.Minute);
    for (std::size_t d = 0; d < kWeekdays.size(); ++d)
        ini.WriteBool("Backup_Day", kWeekdays[d], job.BackupDays[d]);
    ini.WriteBool("Options", "Short Protocoll", job.ShortProtocoll);
    ini.WriteBool("Options", "Append", job.Append);
    ini.WriteBool("Options", "Autostart Backup", job.AutostartBackup);
    ini.WriteBool("Options", "Begin Backup at start", job.BeginBackupAtStart);
    ini.WriteBool("Options", "Verify after Backup", job.VerifyAfterBackup);
    ini.WriteBool("Options", "Eject Tape after Backup", job.EjectTapeAfterBackup);
    ini.WriteBool("Options", "Send Protocoll Email after Backup", job.SendProtocollEmail);
    ini.WriteBool("Options", "Exit Reelkeep Backup", job.ExitAfterBackup);
    ini.WriteString("Options", "Do before Backup", job.DoBeforeBackup);
    ini.WriteString("Options", "Do before Backup Wait Time", job.DoBeforeBackupWaitTime);
    ini.WriteString("Options", "Do after Backup", job.DoAfterBackup);
    ini.WriteString("Options", "Do after Backup Wait Time", job.DoAfterBackupWaitTime);
    ini.WriteInteger("Options", "Keep sets for days", job.KeepSetsForDays);
    ini.WriteString("Options", "Backup Level", job.Level);
    ini.WriteBool("Compressions", "Softcompression", job.Softcompression);
    ini.WriteInteger("Compressions", "Faktor", job.Faktor);
    ini.WriteString("Proxy Settings", "Proxy Server IP", job.ProxyServerIp);
    ini.WriteString("Proxy Settings", "Proxy Port", job.ProxyPort);
    ini.WriteString("Restore Settings", "Restore Path", job.RestorePath);
    ini.WriteInteger("Restore Settings", "Restore Options", job.RestoreOptions);
    ini.WriteString("Restore Settings", "Name Code Page", job.NameCodePage);
    ini.WriteString("Email Settings", "From", job.EmailFrom);
    ini.WriteString("Email Settings", "To", job.EmailTo);
    ini.WriteString("Email Settings", "Subject", job.EmailSubject);
    ini.WriteString("Email Settings", "Host", job.EmailHost);
    ini.WriteString("Email Settings", "UserId", job.EmailUserId);
    // A non-empty sealed text is one that could not be opened at load and has not been replaced by
    // typing, so it goes back as it was. Otherwise the plain password is protected anew for each
    // save.
    ini.WriteString("Email Settings", "Password",
                    job.EmailPasswordSealed.empty() ? ProtectPassword(job.EmailPassword)
                                                    : job.EmailPasswordSealed);
    ini.WriteBool("Email Settings", "Allow plain login", job.AllowPlainLogin);
    ini.WriteBool("Encryption", "Encrypt", job.Encrypt);
    ini.WriteString("Encryption", "Passphrase",
                    job.PassphraseSealed.empty() ? ProtectPassword(job.Passphrase)
                                                 : job.PassphraseSealed);
    ini.WriteString("Encryption", "Key File", job.KeyFile);
}

void ShowScheduleLabel(Host& host, JobOptions& job) {
    host.SetText(Shown::ScheduleLabel, std::to_string(job.Hour) + ":" + std::to_string(job.Minute));
}

// Shows the options in the controls and also sets the values derived from them: the zip level, the
// version check's proxy and the program's name code page. Skipping this after ReadJobOptions would
// leave those at the previous job's values.
void PushJobOptions(Program& program) {
    Host& host = program.host;
    JobOptions& job = program.job;
    auto tick = [&](Shown box, bool value) { host.SetValue(box, value ? 1 : 0); };
    host.SetValue(Shown::ScheduleHour, job.Hour);
    host.SetValue(Shown::ScheduleMinute, job.Minute);
    // WeekdayBox counts from 1 for Monday, BackupDays from 0.
    for (std::size_t d = 0; d < job.BackupDays.size(); ++d)
        tick(WeekdayBox(static_cast<int>(d) + 1), job.BackupDays[d]);
    tick(Shown::ShortProtocol, job.ShortProtocoll);
    tick(Shown::AppendToSet, job.Append);
    tick(Shown::AutostartBox, job.AutostartBackup);
    tick(Shown::BackupAtStartBox, job.BeginBackupAtStart);
    tick(Shown::VerifyAfterBackupBox, job.VerifyAfterBackup);
    tick(Shown::EjectAfterBackupBox, job.EjectTapeAfterBackup);
    tick(Shown::SendMailBox, job.SendProtocollEmail);
    host.SetVisible(Shown::EmailPage, job.SendProtocollEmail);
    tick(Shown::ExitAfterBackupBox, job.ExitAfterBackup);
    host.SetText(Shown::CommandBefore, job.DoBeforeBackup);
    host.SetText(Shown::WaitBefore, job.DoBeforeBackupWaitTime);
    host.SetText(Shown::CommandAfter, job.DoAfterBackup);
    host.SetText(Shown::WaitAfter, job.DoAfterBackupWaitTime);
    host.SetValue(Shown::KeepSetsForDays, job.KeepSetsForDays);
    host.SetText(Shown::BackupLevel, job.Level);
    tick(Shown::SoftCompression, job.Softcompression);
    host.SetVisible(Shown::CompressionOptions, job.Softcompression);
    host.SetValue(Shown::CompressionLevel, job.Faktor);
    // The running level is not stored in the file, so it has to be derived from Faktor after each
    // read.
    job.CompressionLevel = job.Faktor;
    host.SetText(Shown::ProxyServer, job.ProxyServerIp);
    job.HttpProxyServer = job.ProxyServerIp;
    host.SetText(Shown::ProxyPort, job.ProxyPort);
    // The text control keeps whatever the file held; only the number used for connecting falls
    // back to 0.
    job.HttpProxyPort = ProxyPortNumber(job.ProxyPort);
    host.SetText(Shown::RestorePath, job.RestorePath);
    host.SetValue(Shown::RestoreOptions, job.RestoreOptions);
    host.SetText(Shown::NameCodePage, job.NameCodePage);
    program.state.NameCodePage = job.NameCodePage;
    host.SetText(Shown::MailFrom, job.EmailFrom);
    host.SetText(Shown::MailTo, job.EmailTo);
    host.SetText(Shown::MailSubject, job.EmailSubject);
    host.SetText(Shown::MailHost, job.EmailHost);
    host.SetText(Shown::MailUserId, job.EmailUserId);
    host.SetText(Shown::MailPassword, job.EmailPassword);
    tick(Shown::AllowPlainLogin, job.AllowPlainLogin);
    tick(Shown::EncryptBox, job.Encrypt);
    host.SetText(Shown::Passphrase, job.Passphrase);
    host.SetText(Shown::KeyFile, job.KeyFile);
    ShowScheduleLabel(program.host, program.job);
}

// Loads the file named in state.JobFileName, which the caller must set beforehand. Options come
// first, then the lists, then whatever depends on both. Errors pass to the caller, as does the
// duty to hold a JobLoadingScope.
void LoadJob(Program& program) {
    const std::string& fileName = program.state.JobFileName;
    // Asked before anything is saved, because Save in the new-file branch creates the file.
    const bool exists = FileExists(fileName);
    IniFile ini = IniFile::Load(fileName);
    if (exists) {
        // Options are read into a copy, so an exception halfway through leaves the current job's
        // options whole.
        JobOptions job = program.job;
        ReadJobOptions(ini, job);
        program.job = std::move(job);
        PushJobOptions(program);
    } else {
        // The document stays in memory after saving, so the example include lines are read back
        // from it below just as from an existing file.
        WriteNewJobFile(ini, program.job);
        ini.Save();
    }

    // Both lists are emptied before either is filled, so no line of the previous job remains
    // beside the new ones.
    SetList(program.host, program.job, JobList::Exclude, {});
    SetList(program.host, program.job, JobList::Include, {});
    SetList(program.host, program.job, JobList::Include, ReadList(ini, "Backup_files"));
    SetList(program.host, program.job, JobList::Exclude, ReadList(ini, "Excluded_files"));
    // Normalising waits until both lists hold their new lines.
    NormaliseList(program.host, program.job, JobList::Exclude);
    NormaliseList(program.host, program.job, JobList::Include);

    ShowOptionsFrom(program.host, fileName);
    ShowScheduleLabel(program.host, program.job);
    // Needed for a newly created file, where PushJobOptions has not run and so has not set the
    // page's visibility.
    program.host.SetVisible(Shown::EmailPage, program.job.SendProtocollEmail);
    const auto& include = program.job.IncludeList;
    // A first line beginning with "harddisk" locks the lists. The empty check must come first
    // because front() needs an element; a line shorter than eight characters simply does not
    // match.
    if (!include.empty() && include.front().compare(0, 8, "harddisk") == 0) LockLists(program.host);
    // Comes after normalising, so changes made by the load itself do not count as the user's edits
    // in ListsChangedSinceStored.
    RememberStoredLists(program.job);
}

// Loads the file again and replaces only the options, so the lists on disk stay as they were last
// saved and edited lists in memory are not written.
void SaveJobOptions(ProgramState& state, JobOptions& job) {
    // During a load the job can be half filled; a control that reports its change back at that
    // time must not write this state over the file.
    if (state.JobLoading) return;
    IniFile ini = IniFile::Load(state.JobFileName);
    WriteJobOptions(ini, job);
    ini.Save();
}

void StartUpLoadJob(Program& program) {
    try {
        // The scope lies inside the try block, so loading has ended before the message box is
        // shown. Only RunError is reported here; other exceptions pass on.
        JobLoadingScope loading(program.state);
        LoadJob(program);
    } catch (const RunError& error) {
        program.host.MessageBox(error.what(), "Error", MessageKind::Error, Buttons::Ok);
    }
}

// False means that no job was loaded: there is no argument, it is empty, or it names no existing
// file. Unlike the file dialog, a missing name is not created here. Errors while loading are left
// to the caller.
bool LoadCommandLineJob(Program& program) {
    if (program.arguments.empty() || program.arguments[0].empty()) return false;
    if (!FileExists(program.arguments[0])) return false;
    PumpMessages(program.host, 10);
    // Must precede LoadJob, which takes its file name from the state.
    program.state.JobFileName = program.arguments[0];
    JobLoadingScope loading(program.state);
    LoadJob(program);
    return true;
}

void LoadChosenJobFile(Program& program) {
    program.host.ShowPage(Shown::BackupPage);
    // A name that does not exist yet is taken too: loading it creates a new job file.
    FileDialogRequest request{"", program.state.JobFileName, kJobFileFilter};
    request.mustExist = false;
    auto chosen = program.host.OpenFileDialog(request);
    if (chosen.empty()) return;
    // The job being left may have locked the lists for a hard disk; LoadJob locks them again if
    // the new one needs it.
    UnlockLists(program.host);
    // A copy, since the state's own string is overwritten on the next line.
    const std::string previous = program.state.JobFileName;
    program.state.JobFileName = chosen.front();
    JobLoadingScope loading(program.state);
    try {
        LoadJob(program);
    } catch (...) {
        // A file that can be neither read nor created does not become the job file.
        program.state.JobFileName = previous;
        throw;
    }
}

// One known section is enough, whatever keys it holds; a file with none of them is no job file.
bool IsJobFile(const std::string& path) {
    static const char* const kSections[] = {"Backup_files",   "Excluded_files",   "Backup_Time",
                                            "Backup_Day",     "Options",          "Compressions",
                                            "Proxy Settings", "Restore Settings", "Email Settings"};
    const IniFile ini = IniFile::Load(path);
    for (const char* section : kSections)
        if (ini.SectionExists(section)) return true;
    return false;
}

// Puts the complete job, lists and options, into the document, whereas SaveJobOptions leaves the
// lists out.
void WriteJobDocument(IniFile& ini, const JobOptions& job) {
    WriteList(ini, "Backup_files", job.IncludeList);
    WriteList(ini, "Excluded_files", job.ExcludeList);
    WriteJobOptions(ini, job);
}

void SaveJobFile(Host& host, JobOptions& job, const std::string& path) {
    // Normalised before writing, so the file, the job in memory and the remembered lists all hold
    // the same lines.
    NormaliseList(host, job, JobList::Exclude);
    NormaliseList(host, job, JobList::Include);
    // A fresh document replaces the whole file, so keys of an earlier, longer list go.
    IniFile ini(path);
    WriteJobDocument(ini, job);
    ini.Save();
    // Reached only when Save has not thrown; after a failed save the lists still count as changed
    // and closing asks again.
    RememberStoredLists(job);
}

// The result says whether closing may go on. Yes saves and gives true, No gives true without
// saving, and Cancel gives false. If the save throws, the exception reaches the caller in place of
// an answer.
bool SaveChangedListsBeforeClosing(Program& program) {
    if (!ListsChangedSinceStored(program.job)) return true;
    const Answer answer = program.host.MessageBox(
        "The include or exclude list was changed since the job file " + program.state.JobFileName +
            " was loaded or saved. Save the changes?",
        "Confirm", MessageKind::Confirmation, Buttons::YesNoCancel);
    if (answer == Answer::Cancel) return false;
    if (answer == Answer::Yes) SaveJobFile(program.host, program.job, program.state.JobFileName);
    return true;
}

// Writes the job under a chosen name and makes that file the current one. A cancelled dialog
// changes neither the job nor its file name, and a save that throws leaves the old name in place.
void SaveJobAs(Program& program) {
    program.host.ShowPage(Shown::BackupPage);
    auto chosen = program.host.SaveFileDialog({"", program.state.JobFileName, kJobFileFilter});
    if (!chosen) return;
    SaveJobFile(program.host, program.job, *chosen);
    // Only a job that reached its file becomes the current one.
    program.state.JobFileName = *chosen;
    ShowOptionsFrom(program.host, *chosen);
}

} // namespace reelkeep
