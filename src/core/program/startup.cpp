#include "program/startup.h"

#include "backup/scheduler.h"
#include "common/text_file.h"
#include "job/job_file.h"
#include "shell/busy_cursor.h"
#include "shell/busy_state.h"
#include "shell/program_dir.h"
#include "tape/tape_description.h"
#include "job/job_options.h"

#include <cstdio>

namespace reelkeep {

void PrepareProgram(Program& program, const std::string& programDir) {
    ProgramState& s = program.state;
    EnterBusyState(program);
    s.CancelFlag = false;

    s.ProgramDir = programDir;
    s.WorkDir = s.ProgramDir + "worker/";
    MakeDirectories(s.WorkDir); // failure shows later, where work files are written

    s.CatalogFileName = "reelkeep catalog.dat";
    s.HeaderFileName = "header.tap";
    s.CatalogPath = s.WorkDir + s.CatalogFileName;
    s.HeaderPath = s.WorkDir + s.HeaderFileName;
    s.ZipPath = s.WorkDir + "rk_backup.zip";

    std::remove(s.ZipPath.c_str());
    std::remove(s.CatalogPath.c_str());

    s.JobFileName = s.ProgramDir + "jobs.job";
    s.LogPath = s.ProgramDir + "rk_backup.log";

    program.host.SetLines("Memo2", {});
    program.host.SetLines("Memo3", {});
    if (!FileExists(s.LogPath)) WriteTextLines(s.LogPath, {});

    // The weekday dialog, created right after the main window, loads the default job.
    StartUpLoadJob(program);
}

void RunStartupTick(Program& program) {
    PumpMessages(program, 100);
    // "Load Tape Description" ends with LeaveBusyState, which enables the job controls for
    // the first time.
    LoadTapeDescription(program);
    PumpMessages(program, 100);
    // A job file named on the command line replaces the default job.
    const bool jobLoaded = LoadCommandLineJob(program);
    StartBackupAtStart(program, jobLoaded);
}

} // namespace reelkeep
