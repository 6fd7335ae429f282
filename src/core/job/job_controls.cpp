#include "job/job_controls.h"

#include "common/errors.h"
#include "common/ini_file.h"
#include "job/job_file.h"

namespace reelkeep {
namespace {

// The name of the "Backup every" dialog's weekday box (1 Monday .. 7 Sunday).
std::string WeekdayBox(int day) {
    return "Backup_days.CheckBox" + std::to_string(day);
}

} // namespace

void SpinEdit1Change(Program& program) {
    SaveJobOptions(program);
    ShowScheduleLabel(program);
}

void SpinEdit1Change(Program& program, int hour) {
    program.job.Hour = hour;
    SpinEdit1Change(program);
}

void SpinEdit2Change(Program& program, int minute) {
    program.job.Minute = minute;
    SpinEdit1Change(program);
}

void CheckBox1Click(Program& program, bool ticked) {
    program.job.ShortProtocoll = ticked;
    SpinEdit1Change(program);
}

void CheckBox2Click(Program& program, bool ticked) {
    program.job.Append = ticked;
    SpinEdit1Change(program);
}

void CheckBox3Click(Program& program, bool ticked) {
    program.job.AutostartBackup = ticked;
    SpinEdit1Change(program);
}

void CheckBox5Click(Program& program, bool ticked) {
    program.job.VerifyAfterBackup = ticked;
    SpinEdit1Change(program);
}

void CheckBox6Click(Program& program, bool ticked) {
    program.job.EjectTapeAfterBackup = ticked;
    SpinEdit1Change(program);
}

void CheckBox7Click(Program& program, bool ticked) {
    program.job.ExitAfterBackup = ticked;
    SpinEdit1Change(program);
}

void CheckBox9Click(Program& program, bool ticked) {
    program.job.BeginBackupAtStart = ticked;
    SpinEdit1Change(program);
}

void RadioGroup1Click(Program& program, int index) {
    program.job.RestoreOptions = index;
    SpinEdit1Change(program);
}

void Edit1Change(Program& program, const std::string& restorePath) {
    program.job.RestorePath = restorePath;
    SpinEdit1Change(program);
}

void CheckBox4Click(Program& program, bool ticked) {
    program.job.Softcompression = ticked;
    SpinEdit1Change(program);
    program.host.SetVisible(kSoftcompressionGroup, ticked);
}

void CheckBox8Click(Program& program, bool ticked) {
    program.job.SendProtocollEmail = ticked;
    program.host.SetVisible(kEmailPage, ticked);
    SpinEdit1Change(program);
}

void SpinEdit3Change(Program& program, int level) {
    program.job.Faktor = level;
    SpinEdit1Change(program);
    program.job.CompressionLevel = level;
}

void Edit2KeyUp(Program& program, const std::string& control, const std::string& text) {
    JobOptions& job = program.job;
    if (control == "Edit2")
        job.ProxyPort = text;
    else if (control == "Edit3")
        job.ProxyServerIp = text;
    else
        throw RunError("Edit2KeyUp: no proxy field " + control);
    SaveJobOptions(program);
    int port = 0;
    job.HttpProxyPort = ParseProfileInteger(job.ProxyPort, port) ? port : 0;
    job.HttpProxyServer = job.ProxyServerIp;
}

void efromKeyUp(Program& program, const std::string& control, const std::string& text) {
    JobOptions& job = program.job;
    std::string* field = control == "Edit4"       ? &job.DoBeforeBackup
                         : control == "Edit5"     ? &job.DoBeforeBackupWaitTime
                         : control == "Edit6"     ? &job.DoAfterBackup
                         : control == "Edit7"     ? &job.DoAfterBackupWaitTime
                         : control == "efrom"     ? &job.EmailFrom
                         : control == "eTo"       ? &job.EmailTo
                         : control == "eSubject"  ? &job.EmailSubject
                         : control == "eHost"     ? &job.EmailHost
                         : control == "eUserid"   ? &job.EmailUserId
                         : control == "ePassword" ? &job.EmailPassword
                                                  : nullptr;
    if (field == nullptr) throw RunError("efromKeyUp: no option field " + control);
    *field = text;
    SaveJobOptions(program);
}

namespace TBackup_days {

void CheckBoxClick(Program& program, int day, bool ticked) {
    if (day < 1 || day > 7) throw RunError("No weekday " + std::to_string(day));
    program.job.BackupDays[static_cast<std::size_t>(day - 1)] = ticked;
}

void BitBtn1Click(Program& program) {
    SpinEdit1Change(program);
    program.host.SetVisible("Backup_days", false);
}

void BitBtn2Click(Program& program) {
    program.host.SetVisible("Backup_days", false);
}

} // namespace TBackup_days

void SpeedButton1Click(Program& program) {
    for (int day = 1; day <= 7; ++day)
        program.host.SetValue(WeekdayBox(day),
                              program.job.BackupDays[static_cast<std::size_t>(day - 1)] ? 1 : 0);
    program.host.SetVisible("Backup_days", true);
}

} // namespace reelkeep
