#include "backup/scheduler.h"

#include "backup/backup_run.h"
#include "common/date_time.h"
#include "common/text.h"
#include "job/job_options.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_state.h"

namespace reelkeep {
namespace {

// Monday = 1 ... Sunday = 7.
int IsoWeekday(double date) {
    return (DayOfWeek(date) + 5) % 7 + 1;
}

} // namespace

void RunSchedulerTick(Program& program) {
    const JobOptions& job = program.job;
    if (!job.AutostartBackup) return;
    const double now = program.clock.Now();
    const std::tm time = LocalTimeOf(now);
    const int day = IsoWeekday(now);
    if (!job.BackupDays[day - 1] || program.state.BackupRunning) return;
    if (time.tm_hour != job.Hour || time.tm_min != job.Minute) return;
    if (!program.state.DriveHolder.empty()) {
        // Started inside that operation, the backup would share its drive and stream.
        WriteProtocolLine(program, "Scheduled backup at " + FormatDateTime(now) +
                                       " not started: the tape drive is busy with \"" +
                                       program.state.DriveHolder + "\".");
        return;
    }
    // The rewind, too, waits for a drive that another program's run holds.
    if (!RunHoldingDrive(program, "Start Backup", [&program] { RewindTape(program); })) {
        WriteProtocolLine(program, "Scheduled backup at " + FormatDateTime(now) +
                                       " not started: another program holds the tape drive.");
        return;
    }
    PumpMessages(program.host, 10);
    // Nobody answers a scheduled run: the rules decide which tape it may overwrite.
    struct UnattendedScope {
        TapeState& tape;
        bool before = tape.Unattended;
        ~UnattendedScope() { tape.Unattended = before; }
    } unattended{program.tape};
    program.tape.Unattended = true;
    StartBackupRun(program);
}

void StartBackupAtStart(Program& program, bool commandLineJobLoaded) {
    if (commandLineJobLoaded && program.arguments.size() > 1) {
        if (LowerAscii(program.arguments[1]) == "start") {
            StartBackupRun(program);
            return;
        }
    }
    if (program.job.BeginBackupAtStart) StartBackupRun(program);
}

} // namespace reelkeep
