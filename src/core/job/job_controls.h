#pragma once

#include "shell/program.h"

#include <string>

namespace reelkeep {

// The auto-save of the schedule controls: saves the job options, then shows the schedule
// in Label1. The handlers below update the job with the user's change first.
void SpinEdit1Change(Program& program);

void SpinEdit1Change(Program& program, int hour);
void SpinEdit2Change(Program& program, int minute);
void CheckBox1Click(Program& program, bool ticked); // "Short Protocoll"
void CheckBox2Click(Program& program, bool ticked); // "Append"
void CheckBox3Click(Program& program, bool ticked); // "Autostart Backup at:"
void CheckBox5Click(Program& program, bool ticked); // "Verify after Backup"
void CheckBox6Click(Program& program, bool ticked); // "Eject Tape after Backup"
void CheckBox7Click(Program& program, bool ticked); // "Exit Reelkeep after Backup"
void CheckBox9Click(Program& program, bool ticked); // "Begin with  Backupprocedure at Start"
void RadioGroup1Click(Program& program, int index); // "Restore Options"
void Edit1Change(Program& program, const std::string& restorePath);
// "Softcompression": afterwards the "Softcompression Options" group follows the box.
void CheckBox4Click(Program& program, bool ticked);
// "Send Protocoll Email  after Backup": the "Email" page follows the box, then the save.
void CheckBox8Click(Program& program, bool ticked);
// Compression level: afterwards the zip level follows.
void SpinEdit3Change(Program& program, int level);

// A key released in the proxy fields Edit2 (port) or Edit3 (server): saves the options, then
// the version check's proxy follows them.
void Edit2KeyUp(Program& program, const std::string& control, const std::string& text);
// A key released in Edit4..Edit7 or the e-mail fields (efrom, eTo, eSubject, eHost, eUserid,
// ePassword): saves the options.
void efromKeyUp(Program& program, const std::string& control, const std::string& text);

// The "Backup every" dialog.
namespace TBackup_days {
// A weekday box (1 Monday .. 7 Sunday) clicked: the scheduler uses it at once; the job file
// receives it with the next save of the options.
void CheckBoxClick(Program& program, int day, bool ticked);
// "&OK": saves the options and the schedule label, then hides the dialog.
void BitBtn1Click(Program& program);
// "&Cancel": hides the dialog; the ticks stay as they are.
void BitBtn2Click(Program& program);
} // namespace TBackup_days

// "Backup Days": shows the "Backup every" dialog with the job's weekdays.
void SpeedButton1Click(Program& program);

} // namespace reelkeep
