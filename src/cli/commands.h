#pragma once

#include "cli/terminal_host.h"
#include "shell/program.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace reelkeep::cli {

// The exit statuses of reelkeep (the README lists them).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;        // an error, a cancel, nothing done
inline constexpr int kExitUsage = 2;         // the command line was not understood
inline constexpr int kExitFilesNotSaved = 3; // the backup finished, but not every file is saved
inline constexpr int kExitDamaged = 3;       // restore, verify or check found damage on the tape
inline constexpr int kExitNotRestored = 3;   // a selected file was not restored or not found
inline constexpr int kExitBusy = 4;          // another run holds the drive or program directory

// What a subcommand works with once the command line is parsed.
struct Context {
    Program* program = nullptr;
    TerminalHost* host = nullptr;
    // Set by the chosen subcommand; run after the program has started. Gives success.
    std::function<bool()> action;
    // The status a successful action ends with (a backup that left files out says so).
    int successStatus = kExitOk;
    // The exit status when the action gives false.
    int failureStatus = kExitFailed;
    // The command works on files only (a job file), not on a drive.
    bool withoutDrive = false;
    // The command makes the virtual drive it names (vtape create, vtape init).
    bool makesDrive = false;
};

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
