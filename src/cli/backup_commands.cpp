// "reelkeep backup [JOB]": the backup run of the window on the terminal.
#include "backup/backup_run.h"
#include "cli/commands.h"
#include "common/text_file.h"
#include "job/job_file.h"
#include "job/job_options.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_description.h"

#include <cstdio>
#include <memory>

namespace reelkeep::cli {
namespace {

bool RunBackup(Context& context, const std::string& jobFile, const std::string& level) {
    Program& program = *context.program;
    if (!jobFile.empty()) {
        // A mistyped name must not back up the default job instead.
        if (!FileExists(jobFile)) {
            std::fprintf(stderr, "Error: the job file %s does not exist.\n", jobFile.c_str());
            return false;
        }
        if (!IsJobFile(jobFile)) {
            std::fprintf(stderr, "Error: %s is not a job file.\n", jobFile.c_str());
            return false;
        }
        program.state.JobFileName = jobFile;
        JobLoadingScope loading(program.state);
        LoadJob(program);
    }
    // For this run only; the job file keeps its "Backup Level".
    program.job.LevelOfRun = level;
    // As the window does at its start: the drive's values, then the inserted tape, whose
    // description decides between an append and a new tape set.
    const bool free = RunHoldingDrive(program, "Start Backup", [&program] {
        if (OpenTapeDevice(program.state, program.tape)) ReadDriveParameters(program);
        LoadTapeDescription(program);
    });
    if (!free) return false;
    // The run's protocol lines (skipped files, statistics) as they happen, for whoever reads
    // the output, as cron mails it.
    context.host->EchoLines(Shown::MailBody);
    const RunOutcome outcome = StartBackupRun(program);
    // Why the protocol mail did not go out, which the protocol leaves out.
    if (!program.state.MailFailure.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "The protocol e-mail was not sent: %s\n",
                     program.state.MailFailure.c_str());
    }
    if (outcome.notDone > 0)
        std::fprintf(stderr, "Not every file was saved (see the \"Skipped:\" and \"Changed while "
                             "saved:\" lines).\n");
    EndRun(context, true, outcome);
    return true;
}

void AddBackupCommand(CLI::App& app, Context& context) {
    auto job = std::make_shared<std::string>();
    CLI::App* backup =
        app.add_subcommand("backup", "Run the backup of a job file (default: jobs.job in the "
                                     "program directory)");
    backup->add_option("JOB", *job, "Job file");
    auto level = std::make_shared<std::string>();
    backup
        ->add_option("--level", *level,
                     "Full, Differential (what changed since the job's last full backup) or "
                     "Incremental (since its last backup); default: the job's \"Backup Level\"")
        ->option_text("LEVEL")
        ->check(CLI::IsMember({"Full", "Differential", "Incremental"}));
    backup->callback([&context, job, level] {
        context.action = [&context, job, level] { return RunBackup(context, *job, *level); };
    });
}

const bool registered = RegisterCommandGroup(&AddBackupCommand);

} // namespace
} // namespace reelkeep::cli
