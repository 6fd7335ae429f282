/*
 * Applies what the user changes in the option controls to the job's options and saves them to the
 * job file at once. Most setters follow one path: change the JobOptions, save through
 * SaveJobOptions, then refresh the schedule label. Some options have a second, running copy or a
 * dependent group of controls, which the setter must bring into line as well. Weekday ticks are
 * the exception, as they reach the file only with a later save.
 */
#include "job/job_controls.h"

#include "common/errors.h"
#include "common/ini_file.h"
#include "job/job_file.h"
#include "job/job_options.h"

namespace reelkeep {
namespace {

// Saves the job options, then shows the schedule in the schedule label.
void SaveOptionsAndShowSchedule(Program& program) {
    SaveJobOptions(program.state, program.job);
    ShowScheduleLabel(program.host, program.job);
}

} // namespace

void ChangeJobOption(Program& program, const std::function<void(JobOptions&)>& change) {
    change(program.job);
    SaveOptionsAndShowSchedule(program);
}

// The code page is held twice: the job's copy goes to the file, the program state's copy is the
// running one. PushJobOptions sets the same pair after a load.
void SetNameCodePage(Program& program, const std::string& codePage) {
    program.job.NameCodePage = codePage;
    program.state.NameCodePage = codePage;
    SaveOptionsAndShowSchedule(program);
}

void SetSoftCompression(Program& program, bool ticked) {
    program.job.Softcompression = ticked;
    SaveOptionsAndShowSchedule(program);
    program.host.SetVisible(Shown::CompressionOptions, ticked);
}

void SetSendProtocolMail(Program& program, bool ticked) {
    program.job.SendProtocollEmail = ticked;
    program.host.SetVisible(Shown::EmailPage, ticked);
    SaveOptionsAndShowSchedule(program);
}

void SetCompressionLevel(Program& program, int level) {
    program.job.Faktor = level;
    SaveOptionsAndShowSchedule(program);
    // Faktor is the stored option and CompressionLevel its running copy, which is not written to
    // the file; PushJobOptions derives it in the same way.
    program.job.CompressionLevel = level;
}

void EditProxySetting(ProgramState& state, JobOptions& job, Shown field, const std::string& text) {
    if (field == Shown::ProxyPort)
        job.ProxyPort = text;
    else if (field == Shown::ProxyServer)
        job.ProxyServerIp = text;
    else
        throw RunError("EditProxySetting: no proxy field " + std::string(ShownName(field)));
    // While a job is loading this save does nothing, but the running proxy values below still
    // follow the text. A port text that is no whole number gives port 0, though the text itself is
    // kept.
    SaveJobOptions(state, job);
    int port = 0;
    job.HttpProxyPort = ParseProfileInteger(job.ProxyPort, port) ? port : 0;
    job.HttpProxyServer = job.ProxyServerIp;
}

void EditOptionText(ProgramState& state, JobOptions& job, Shown field, const std::string& text) {
    std::string* option = field == Shown::CommandBefore  ? &job.DoBeforeBackup
                          : field == Shown::WaitBefore   ? &job.DoBeforeBackupWaitTime
                          : field == Shown::CommandAfter ? &job.DoAfterBackup
                          : field == Shown::WaitAfter    ? &job.DoAfterBackupWaitTime
                          : field == Shown::MailFrom     ? &job.EmailFrom
                          : field == Shown::MailTo       ? &job.EmailTo
                          : field == Shown::MailSubject  ? &job.EmailSubject
                          : field == Shown::MailHost     ? &job.EmailHost
                          : field == Shown::MailUserId   ? &job.EmailUserId
                          : field == Shown::MailPassword ? &job.EmailPassword
                          : field == Shown::Passphrase   ? &job.Passphrase
                          : field == Shown::KeyFile      ? &job.KeyFile
                                                         : nullptr;
    // Thrown before anything is changed or saved, so a wrong field leaves the job as it was.
    if (option == nullptr)
        throw RunError("EditOptionText: no option field " + std::string(ShownName(field)));
    *option = text;
    // WriteJobOptions prefers a non-empty sealed text over the plain one, so without clearing it
    // the typed password would not reach the file. The passphrase below works the same way.
    if (option == &job.EmailPassword) job.EmailPasswordSealed.clear(); // the typed one replaces it
    if (option == &job.Passphrase) job.PassphraseSealed.clear();
    SaveJobOptions(state, job);
}

namespace WeekdayDialog {

void SetWeekday(JobOptions& job, int day, bool ticked) {
    // Days 1 to 7 map to indexes 0 to 6; the check keeps the subtraction from reaching outside the
    // array.
    if (day < 1 || day > 7) throw RunError("No weekday " + std::to_string(day));
    job.BackupDays[static_cast<std::size_t>(day - 1)] = ticked;
}

void AcceptWeekdays(Program& program) {
    SaveOptionsAndShowSchedule(program);
    program.host.SetVisible(Shown::WeekdayDialog, false);
}

void DismissWeekdays(Host& host) {
    host.SetVisible(Shown::WeekdayDialog, false);
}

} // namespace WeekdayDialog

void ShowWeekdayDialog(Host& host, JobOptions& job) {
    // The boxes are set before the dialog appears, so it opens with the job's current ticks.
    for (int day = 1; day <= 7; ++day)
        host.SetValue(WeekdayBox(day), job.BackupDays[static_cast<std::size_t>(day - 1)] ? 1 : 0);
    host.SetVisible(Shown::WeekdayDialog, true);
}

} // namespace reelkeep
