#pragma once

#include "cli/terminal_host.h"
#include "shell/program.h"
#include "shell/run_outcome.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace reelkeep {
struct RestoreOutcome;
} // namespace reelkeep

namespace reelkeep::cli {

// The exit statuses of reelkeep (the README lists them).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1; // an error, a cancel, nothing done
inline constexpr int kExitUsage = 2;  // the command line was not understood
// The run finished, but not every file is done: a backup left files unsaved, a restore did not
// bring back a selected file, a restore, verify or check found damage on the tape.
inline constexpr int kExitNotAllDone = 3;
inline constexpr int kExitBusy = 4; // another run holds the drive or program directory

// What a subcommand works with once the command line is parsed.
struct Context {
    Program* program = nullptr;
    TerminalHost* host = nullptr;
    // Set by the chosen subcommand; run after the program has started. Gives false when the
    // command could not do its work (and has said why).
    std::function<bool()> action;
    // How the run a command started ended (EndRun); the exit status follows from it.
    std::optional<RunOutcome> run;
    // The exit status when the action gives false.
    int failureStatus = kExitFailed;
    // The command works on files only (a job file), not on a drive.
    bool withoutDrive = false;
    // The command makes the virtual drive it names (vtape create, vtape init).
    bool makesDrive = false;
};

// The exit status of a run that ended as `outcome` says: 0 finished with everything done, 3
// finished with files not done, 1 stopped or failed.
int ExitStatusOf(const RunOutcome& outcome);

// Records how the run the command started ended: one that did not start (`ran` false), or
// that showed an error box on the way, was stopped whatever it counted.
void EndRun(Context& context, bool ran, RunOutcome outcome);

// Ends a restore run: where the files went and what came of them on standard output, then
// EndRun, and a word on standard error when damage kept files from coming back intact.
void EndRestoreRun(Context& context, bool ran, const RestoreOutcome& outcome);

// The options every command takes, before or after its name.
struct GlobalOptions {
    std::string tapePath;
    bool assumeYes = false;
    // Only errors, warnings, questions and the summary (for cron).
    bool quiet = false;
    // Names on tapes written on Windows are read in this code page for this run (empty: the
    // job's "Name Code Page").
    std::string nameCodePage;
};

// Adds the global options to `app` and to every subcommand under it, so that each accepts
// them in any place and lists them in its --help. Call after all groups are added.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options);

// A group of subcommands adds itself to the parser from its own file:
//   static const bool registered = RegisterCommandGroup(&AddMyCommands);
using CommandGroup = void (*)(CLI::App& app, Context& context);
bool RegisterCommandGroup(CommandGroup group);
const std::vector<CommandGroup>& CommandGroups();

} // namespace reelkeep::cli
