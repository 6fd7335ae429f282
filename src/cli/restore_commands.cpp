// "reelkeep catalog", "reelkeep restore" and "reelkeep verify": the Restore and Verify pages
// on the terminal.
#include "cli/commands.h"
#include "cli/disk_commands.h"
#include "cli/history_commands.h"
#include "cli/passphrase_options.h"
#include "common/text.h"
#include "job/job_options.h"
#include "media_catalog/as_of_restore.h"
#include "restore/catalog_loading.h"
#include "restore/restore_run.h"
#include "restore/restore_selection.h"
#include "restore/restore_tree.h"
#include "restore/run_frame.h"
#include "restore/verify_run.h"
#include "shell/shown_lists.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

namespace reelkeep::cli {
namespace {

// As the window does at its start: the drive's values, then (unless the run reads it itself)
// the inserted tape's description, which names the set whose tape 1 the runs ask for.
void LearnInsertedTape(Program& program, bool readDescription = true) {
    if (OpenTapeDevice(program.state, program.tape)) ReadDriveParameters(program);
    if (readDescription) LoadTapeDescription(program);
}

// Prints lines as they are, control characters escaped.
void PrintLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        std::printf("%s\n", EscapeControls(line).c_str());
}

// --find: a pattern as a restore ENTRY takes it, other text anywhere in the path.
bool Found(const std::string& find, const std::string& name) {
    if (find.empty()) return true;
    if (IsRestorePattern(find)) return MatchesRestorePattern(find, name);
    return name.find(find) != std::string::npos;
}

bool ListCatalog(Context& context, bool sequential, const std::string& find) {
    Program& program = *context.program;
    CatalogLoad load;
    // The names are the output; the status shows on a terminal's progress line only, and the
    // protocol lines (a warning about the drive, say) and the tape prompts go to standard error.
    context.host->EchoLines(Shown::ProtocolLog, false, true, false);
    RunHoldingDrive(program, sequential ? "Load Catalog sequentiell" : "Load Catalog", [&] {
        LearnInsertedTape(program, sequential);
        load =
            sequential ? LoadCatalogRecordByRecord(program) : LoadCatalogThroughEndMarker(program);
    });
    context.host->EndProgress();
    // A disk image tape has no catalog: the restore page shows its source disk instead.
    if (!sequential && IsDiskTape(program.state)) {
        PrintLines(program.state.RestoreList);
        return !context.host->ErrorShown();
    }
    for (const auto& name : load.names)
        if (Found(find, name)) std::printf("%s\n", EscapeControls(name).c_str());
    // A load stopped by a cancel or a failure lists part of the set at most: no success.
    const bool stopped = program.state.CancelFlag;
    if (stopped) {
        std::fflush(stdout);
        std::fprintf(stderr, "Catalog load %s: the listing is incomplete.\n",
                     context.host->ErrorShown() ? "failed" : "cancelled");
    }
    return load.loaded && !stopped && !context.host->ErrorShown();
}

struct RestoreArguments {
    std::vector<std::string> entries;
    std::optional<std::string> to;
    std::optional<std::string> overwrite;
    std::optional<std::string> disk;
    std::optional<std::string> asOf;
    bool sequential = false;
    bool keepDamaged = false;
    bool verbose = false;
};

// A run that got through the set but met damage says so, and ends with its own status, so a
// script can tell a tape that needs attention from a failed run.
void SayDamage(const Context& context, int damaged, const char* what) {
    if (damaged == 0 || context.run->end != RunEnd::Finished) return;
    std::fflush(stdout); // after the protocol lines it sums up
    std::fprintf(stderr,
                 "%d %s did not come back intact from the tape (see \"Damaged on tape:\", "
                 "\"Changed while saved:\" and \"Not restored:\" above).\n",
                 damaged, what);
}

bool Restore(Context& context, const RestoreArguments& arguments) {
    Program& program = *context.program;
    if (arguments.disk) return RestoreDiskFromTape(context, *arguments.disk);
    if (arguments.entries.empty()) {
        std::fprintf(stderr,
                     "Error: name the entries to restore, or --disk DISK for a disk image.\n");
        return false;
    }
    if (arguments.to) program.job.RestorePath = *arguments.to;
    program.state.KeepDamaged = arguments.keepDamaged;
    // A line per restored file, as the long protocol has it.
    if (arguments.verbose) program.job.ShortProtocoll = false;
    if (arguments.overwrite) {
        static const std::map<std::string, int> options = {{"ask", 0}, {"never", 1}, {"ever", 2}};
        program.job.RestoreOptions = options.at(*arguments.overwrite);
    }
    // With --yes "Restore with asking" restores every file to its offered path.
    if (program.job.RestoreOptions == 0 && ::isatty(STDIN_FILENO) == 0 &&
        !context.host->AssumesYes()) {
        std::fprintf(stderr, "Error: \"Restore with asking\" needs an operator at the terminal; "
                             "choose --overwrite never or --overwrite ever (or --yes: restore "
                             "every file to its path).\n");
        return false;
    }
    if (arguments.asOf) return RestoreAsOfDate(context, *arguments.asOf, arguments.entries);
    // The protocol as it happens: each file restored or not and why, then the summary. The
    // names the reading passes over are status only.
    context.host->EchoLines(Shown::ProtocolLog, false, false, false);
    RestoreOutcome outcome;
    bool ran = false;
    RunHoldingDrive(program, "Start Restore", [&] {
        LearnInsertedTape(program);
        std::vector<std::string> entries = arguments.entries;
        // Relative paths, directories without their slash and patterns become the stored
        // names they select, from the set's catalog.
        if (std::any_of(entries.begin(), entries.end(), NeedsStoredNames)) {
            const CatalogLoad load = arguments.sequential ? LoadCatalogRecordByRecord(program)
                                                          : LoadCatalogThroughEndMarker(program);
            if (program.state.CancelFlag) return;
            const std::vector<std::string> stored(load.names.begin(), load.names.end());
            std::vector<std::string> unmatched;
            std::error_code error;
            entries = ExpandRestoreEntries(
                entries, stored, std::filesystem::current_path(error).string(), &unmatched);
            for (const auto& text : unmatched)
                context.host->AppendLine(Shown::ProtocolLog, "Nothing stored matches: " + text);
        }
        SetRestoreList(program.host, program.state, entries);
        outcome = RestoreSelection(program, arguments.sequential ? RestoreReading::Sequential
                                                                 : RestoreReading::Seek);
        ran = true;
    });
    EndRestoreRun(context, ran, outcome);
    return true;
}

bool Verify(Context& context, const std::string& against) {
    Program& program = *context.program;
    program.state.VerifyAgainst = against;
    VerifyOutcome outcome;
    bool ran = false;
    // The report as it happens; the names being read are status only.
    context.host->EchoLines(Shown::VerifyReport, false, false, false);
    RunHoldingDrive(program, "Start Verify Tape Data", [&] {
        LearnInsertedTape(program, false);
        outcome = RunVerifyOfSet(program);
        ran = true;
    });
    EndRun(context, ran, outcome.Summary());
    SayDamage(context, outcome.damaged, "stored file(s)");
    return true;
}

void AddRestoreCommands(CLI::App& app, Context& context) {
    auto sequential = std::make_shared<bool>(false);
    auto find = std::make_shared<std::string>();
    CLI::App* catalog = app.add_subcommand("catalog", "List the stored paths of the tape set");
    catalog->add_flag("--sequential", *sequential,
                      "Read every file record from tape 1 on instead of the catalog");
    catalog
        ->add_option("--find", *find,
                     "List only the stored paths PATTERN selects as a restore ENTRY ('*.txt', "
                     "'dir05/*', '/home/*/mail'); text without * ? [ anywhere in the path")
        ->option_text("PATTERN");
    const auto catalogKey = AddPassphraseOptions(*catalog);
    catalog->callback([&context, sequential, find, catalogKey] {
        context.action = [&context, sequential, find, catalogKey] {
            return TakePassphrase(*context.program, *catalogKey) &&
                   ListCatalog(context, *sequential, *find);
        };
    });

    auto arguments = std::make_shared<RestoreArguments>();
    CLI::App* restore =
        app.add_subcommand("restore", "Restore the stored files and directories ENTRY selects");
    restore->add_option("ENTRY", arguments->entries,
                        "A stored path (absolute, or relative to the current directory), a "
                        "directory with or without its trailing / (everything below it), or a "
                        "shell pattern in quotes: '/home/*/mail' is matched against whole "
                        "stored paths, '*.txt' and 'dir05/*' against their last parts, in any "
                        "directory (see \"catalog --find\")");
    restore
        ->add_option("--disk", arguments->disk,
                     "Write the disk image on the tape onto a disk: its number (see \"disk "
                     "list\") or the device path of the whole disk")
        ->excludes("ENTRY");
    restore
        ->add_option("--as-of", arguments->asOf,
                     "Restore each selected file as it was at DATE (YYYY-MM-DD for the end of "
                     "that day, or YYYY-MM-DD HH:MM[:SS]) from whichever tape sets the media "
                     "catalog knows to hold that version; asks for each tape it needs")
        ->option_text("DATE")
        ->check(CLI::Validator(
            [](const std::string& date) {
                return ParseAsOfDate(date) ? std::string()
                                           : "\"" + date +
                                                 "\" is no date: write YYYY-MM-DD "
                                                 "(the end of that day) or YYYY-MM-DD HH:MM[:SS]";
            },
            "DATE"))
        ->excludes("--disk");
    restore->add_option("--to", arguments->to,
                        "Restore directory ('' restores to the stored paths); default: the job's");
    restore
        ->add_option("--overwrite", arguments->overwrite,
                     "ask (\"Restore with asking\": each file's path is asked, --yes restores "
                     "every file to it), never or ever; default: the job's option")
        ->check(CLI::IsMember({"ask", "never", "ever"}));
    restore->add_flag("--sequential", arguments->sequential,
                      "Read the tape set from tape 1 on instead of seeking to the selected files");
    restore->add_flag("-v,--verbose", arguments->verbose,
                      "A line per restored file with its path (as with \"Short Protocoll\" off)");
    restore->add_flag("--keep-damaged", arguments->keepDamaged,
                      "Keep a file that is damaged on tape or changed while it was saved as "
                      "NAME.damaged beside its target (never under its own name)");
    const auto restoreKey = AddPassphraseOptions(*restore);
    restore->callback([&context, arguments, restoreKey] {
        context.action = [&context, arguments, restoreKey] {
            return TakePassphrase(*context.program, *restoreKey) && Restore(context, *arguments);
        };
    });

    auto against = std::make_shared<std::string>();
    CLI::App* verify =
        app.add_subcommand("verify", "Compare every file of the tape set with the file on disk");
    verify
        ->add_option("--against", *against,
                     "Compare with the files restored to DIR (where \"restore --to DIR\" puts "
                     "them) instead of the files at their own places")
        ->option_text("DIR")
        ->check(CLI::Validator(
            [](const std::string& directory) {
                return VerifyAgainstRefusal(directory).value_or("");
            },
            "DIR"));
    const auto verifyKey = AddPassphraseOptions(*verify);
    verify->callback([&context, against, verifyKey] {
        context.action = [&context, against, verifyKey] {
            return TakePassphrase(*context.program, *verifyKey) && Verify(context, *against);
        };
    });
}

const bool registered = RegisterCommandGroup(&AddRestoreCommands);

} // namespace

void EndRestoreRun(Context& context, bool ran, const RestoreOutcome& outcome) {
    if (ran) {
        const std::string& to = context.program->job.RestorePath;
        std::printf("Restored to: %s\n",
                    to.empty() ? "the stored paths" : EscapeControls(to).c_str());
        std::printf("Restored: %d, not overwritten: %d, not found: %d, failed: %d\n",
                    outcome.restored, outcome.kept, outcome.notFound, outcome.failed);
    }
    // The protocol's summary names how many selected files did not come back (a "No" to
    // "Restore with asking" is none of them).
    EndRun(context, ran, outcome.Summary());
    SayDamage(context, outcome.damaged, "selected file(s)");
}

} // namespace reelkeep::cli
