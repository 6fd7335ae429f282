#pragma once

#include "job/job_options.h"
#include "shell/program.h"

#include <functional>
#include <string>

namespace reelkeep {

struct JobOptions;

// A schedule or option control the user changed: `change` applies the new value to the job's
// options, which are then saved, and the schedule label shows the schedule again.
void ChangeJobOption(Program& program, const std::function<void(JobOptions&)>& change);

// "Name Code Page": runs read names from tapes written on Windows in it from now on.
void SetNameCodePage(Program& program, const std::string& codePage);
// "Softcompression": afterwards the "Softcompression Options" group follows the box.
void SetSoftCompression(Program& program, bool ticked);
// "Send Protocoll Email  after Backup": the "Email" page follows the box, then the save.
void SetSendProtocolMail(Program& program, bool ticked);
// Compression level: afterwards the zip level follows.
void SetCompressionLevel(Program& program, int level);

// A key released in the proxy fields (ProxyPort, ProxyServer): saves the options, then the
// version check's proxy follows them.
void EditProxySetting(ProgramState& state, JobOptions& job, Shown field, const std::string& text);
// A key released in the commands before and after a backup, their wait times or the mail
// fields (MailFrom, MailTo, MailSubject, MailHost, MailUserId, MailPassword): saves the options.
void EditOptionText(ProgramState& state, JobOptions& job, Shown field, const std::string& text);

// The "Backup every" dialog.
namespace WeekdayDialog {
// A weekday box (1 Monday .. 7 Sunday) clicked: the scheduler uses it at once; the job file
// receives it with the next save of the options.
void SetWeekday(JobOptions& job, int day, bool ticked);
// "&OK": saves the options and the schedule label, then hides the dialog.
void AcceptWeekdays(Program& program);
// "&Cancel": hides the dialog; the ticks stay as they are.
void DismissWeekdays(Host& host);
} // namespace WeekdayDialog

// "Backup Days": shows the "Backup every" dialog with the job's weekdays.
void ShowWeekdayDialog(Host& host, JobOptions& job);

} // namespace reelkeep
