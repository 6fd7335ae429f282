#include "program/startup.h"

#include "backup/scheduler.h"
#include "common/text_file.h"
#include "job/job_file.h"
#include "job/job_options.h"
#include "media_catalog/erased_sets.h"
#include "shell/busy_cursor.h"
#include "shell/busy_state.h"
#include "shell/program_dir.h"
#include "shell/shown_lists.h"
#include "shell/work_dir.h"
#include "tape/drive_guard.h"
#include "tape/tape_description.h"

namespace reelkeep {

void PrepareProgram(Program& program, const std::string& programDir) {
    ProgramState& s = program.state;
    EnterBusyState(program.host);
    s.CancelFlag = false;
    MarkErasedSetsGone(program);

    s.ProgramDir = programDir;
    s.WorkDir = s.ProgramDir + "worker/";
    s.WorkCopyDir = s.WorkDir + "files/";
    MakeDirectories(s.WorkCopyDir); // failure shows later, where work files are written

    s.CatalogFileName = "reelkeep catalog.dat";
    s.HeaderFileName = "header.tap";
    s.CatalogPath = s.WorkDir + s.CatalogFileName;
    s.HeaderPath = s.WorkDir + s.HeaderFileName;
    s.ZipPath = s.WorkDir + "rk_backup.zip";

    // What an ended run left goes, unless a run of another process owns the work files.
    {
        WorkDirScope leftovers(program.host, program.state, "start",
                               WorkDirScope::WhenBusy::PassQuietly);
    }

    s.JobFileName = s.ProgramDir + "jobs.job";
    s.LogPath = s.ProgramDir + "rk_backup.log";

    program.host.SetLines(Shown::ProtocolLog, {});
    SetRestoreList(program.host, program.state, {});
    if (!FileExists(s.LogPath)) WriteTextLines(s.LogPath, {});

    // The weekday dialog, created right after the main window, loads the default job.
    StartUpLoadJob(program);
}

void RunStartupTick(Program& program) {
    PumpMessages(program.host, 100);
    // "Load Tape Description" ends with LeaveBusyState, which enables the job controls for
    // the first time. A run of another program on the drive is not disturbed: the refusal
    // names it, and the job controls come up all the same.
    if (!program.state.NamedDriveProblem.empty() ||
        !RunHoldingDrive(program, "Load Tape Description",
                         [&program] { LoadTapeDescription(program); }))
        LeaveBusyState(program.host);
    PumpMessages(program.host, 100);
    // A job file named on the command line replaces the default job.
    const bool jobLoaded = LoadCommandLineJob(program);
    StartBackupAtStart(program, jobLoaded);
}

} // namespace reelkeep
