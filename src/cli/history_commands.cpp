// "reelkeep history": what the media catalog knows of every tape set, and "restore --as-of".
#include "cli/history_commands.h"
#include "cli/passphrase_options.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "common/text.h"
#include "job/job_options.h"
#include "media_catalog/as_of_restore.h"
#include "media_catalog/catalog_scan.h"
#include "media_catalog/run_recorder.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_description.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace reelkeep::cli {
namespace {

// What the parser collects for "history". Exactly one of path, sets, find and scan may be chosen,
// which the callback checks; sequential only modifies scan.
struct HistoryArguments {
    std::string path;
    bool sets = false;
    std::string find;
    bool scan = false;
    bool sequential = false;
};

// Gives null after printing the reason, so callers just return false and add no message of their
// own.
std::unique_ptr<MediaCatalog> OpenOrSay(const Program& program) {
    std::string error;
    auto catalog = OpenMediaCatalog(program.state, error);
    if (!catalog)
        std::fprintf(stderr, "Error: the media catalog %s cannot be opened: %s\n",
                     MediaCatalogPath(program.state).c_str(), error.c_str());
    return catalog;
}

// Makes a path absolute by text alone: "mail/a" in /home/u becomes "/home/u/mail/a". Dots and
// links are not resolved, so "../a" keeps its dots. An empty path stays empty.
std::string Absolute(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code error;
    std::string base = std::filesystem::current_path(error).string();
    // The root directory already ends in a slash and must not get a second one.
    if (base.empty() || base.back() != '/') base += '/';
    return base + path;
}

// For an overwritten set the tape number is left out, since the version can no longer be fetched
// from that tape.
std::string SetText(double setDate, int tape, bool gone) {
    std::string text = "set of " + FormatDateTime(setDate);
    if (gone) return text + ", overwritten";
    return text + ", tape " + std::to_string(tape);
}

// Answers from the catalog alone, without touching the drive. The three queries are tried in the
// order sets, find, path; the callback has made sure that only one was asked for. A RunError from
// any of them is printed and gives false.
bool History(Context& context, const HistoryArguments& arguments) {
    Program& program = *context.program;
    auto catalog = OpenOrSay(program);
    if (!catalog) return false;
    try {
        if (arguments.sets) {
            const auto sets = catalog->Sets();
            if (sets.empty()) std::printf("The media catalog knows no tape set.\n");
            for (const SetRow& set : sets) {
                // Set texts, job names and paths come from tapes and files and may contain control
                // characters; they are escaped so that they can not disturb the terminal.
                std::printf("Set of %s \"%s\": %d tape(s)%s\n", FormatDateTime(set.setDate).c_str(),
                            EscapeControls(set.text).c_str(), set.tapes,
                            set.gone ? ", overwritten" : "");
                for (const RunRow& run : set.runs)
                    std::printf("  %s  %s backup%s  %lld file(s)  job %s\n",
                                FormatDateTime(run.runDate).c_str(), LevelName(run.level),
                                run.complete ? "" : " (cancelled)",
                                static_cast<long long>(run.files), EscapeControls(run.job).c_str());
            }
            return true;
        }
        if (!arguments.find.empty()) {
            const auto paths = catalog->Find(arguments.find);
            for (const std::string& path : paths)
                std::printf("%s\n", EscapeControls(path).c_str());
            if (paths.empty())
                std::fprintf(stderr, "No file in the media catalog matches %s.\n",
                             arguments.find.c_str());
            // A search without a match fails, so a script can tell it from a hit by the exit
            // status. An empty list of sets, in contrast, counts as success.
            return !paths.empty();
        }
        const std::string path = Absolute(arguments.path);
        const auto versions = catalog->History(path);
        if (versions.empty()) {
            std::fprintf(stderr, "No version of %s is in the media catalog.\n",
                         EscapeControls(path).c_str());
            return false;
        }
        for (const VersionRow& version : versions) {
            // A version scanned from a set without a run list has no stamp: neither is known.
            const bool known = version.stamp.mtime != 0;
            const std::string size =
                known ? std::to_string(version.stamp.size) + " bytes" : "size unknown";
            // The stamp holds nanoseconds since 1970, so 1,500,000,000 is one and a half seconds
            // after the start. The cast is needed because the tick of system_clock differs between
            // standard libraries and may be coarser than a nanosecond.
            const std::string modified =
                known ? FormatDateTime(DateTimeFromUnix(std::chrono::system_clock::time_point(
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::nanoseconds(version.stamp.mtime)))))
                      : "unknown";
            std::printf("%s  %s  modified %s  %s\n", FormatDateTime(version.runDate).c_str(),
                        size.c_str(), modified.c_str(),
                        SetText(version.setDate, version.tape, version.gone).c_str());
        }
        return true;
    } catch (const RunError& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        return false;
    }
}

bool Scan(Context& context, bool sequential) {
    Program& program = *context.program;
    // The catalog is opened before the drive is taken: if that fails, no tape has been moved.
    auto catalog = OpenOrSay(program);
    if (!catalog) return false;
    // Echoing is switched on before the run, so protocol lines appear while the tape is read and
    // not only at the end.
    context.host->EchoLines(Shown::ProtocolLog, false, false, false);
    ScanOutcome outcome;
    bool ran = false;
    RunHoldingDrive(program, "Scan Tape Set", [&] {
        if (OpenTapeDevice(program.state, program.tape)) ReadDriveParameters(program);
        LoadTapeDescription(program);
        outcome = ScanTapeSet(program, *catalog, sequential);
        ran = true;
    });
    // Three endings: a set that was read gets the summary, an unreadable one gets the error, and a
    // cancelled one that was not read gets neither, as the user knows the reason.
    if (ran && outcome.read)
        std::printf(
            "Scanned the set of %s: %d run(s), %lld file version(s).\n",
            FormatDateTime(TTapeDescription(program.state.TapeDescription).SetDate()).c_str(),
            outcome.runs, static_cast<long long>(outcome.versions));
    else if (ran && !program.state.CancelFlag)
        std::fprintf(stderr, "The tape set's catalog could not be read: nothing was scanned.\n");
    // Finished needs a set that was read and no cancel. A cancel that comes after some records
    // were read still ends as stopped, with status 1, although the summary above was printed.
    EndRun(context, ran && outcome.read,
           {program.state.CancelFlag || !outcome.read ? RunEnd::Stopped : RunEnd::Finished, 0});
    return true;
}

void AddHistoryCommand(CLI::App& app, Context& context) {
    // Shared by the parser, the callback and the stored action, which all outlast this function's
    // own variables.
    auto arguments = std::make_shared<HistoryArguments>();
    CLI::App* history = app.add_subcommand(
        "history", "What the media catalog knows: a file's versions, the tape sets, a search; "
                   "--scan reads a tape set into it");
    history->add_option("PATH", arguments->path,
                        "A stored path (absolute, or relative to the current directory): its "
                        "versions with date, size, set and tape");
    history->add_flag("--sets", arguments->sets, "List the tape sets, their tapes and runs");
    history
        ->add_option("--find", arguments->find,
                     "Paths across all tapes: a pattern ('*.txt' in any directory, "
                     "'/home/*/mail'), or text anywhere in the path")
        ->option_text("PATTERN");
    history->add_flag("--scan", arguments->scan,
                      "Read the tape set in the drive into the media catalog (after the "
                      "database was lost, or for tapes from elsewhere)");
    history->add_flag("--sequential", arguments->sequential,
                      "With --scan: read every file record from tape 1 on instead of the "
                      "catalog");
    // A scan of an encrypted set reads its catalog with the set's passphrase.
    const auto scanKey = AddPassphraseOptions(*history);
    history->callback([&context, arguments, scanKey] {
        // PATH together with --sets counts 2 and a bare "history" counts 0; both are refused while
        // parsing, before any action is stored. An empty PATH or pattern counts as not given.
        // --sequential is not counted, as it has no effect without --scan.
        const int chosen = (arguments->path.empty() ? 0 : 1) + (arguments->sets ? 1 : 0) +
                           (arguments->find.empty() ? 0 : 1) + (arguments->scan ? 1 : 0);
        if (chosen != 1)
            throw CLI::ValidationError("history",
                                       "name one of PATH, --sets, --find PATTERN or --scan");
        // Only the scan needs a passphrase and the drive. It returns here, before withoutDrive is
        // set for the pure catalog queries below.
        if (arguments->scan) {
            context.action = [&context, arguments, scanKey] {
                return TakePassphrase(*context.program, *scanKey) &&
                       Scan(context, arguments->sequential);
            };
            return;
        }
        context.withoutDrive = true;
        context.action = [&context, arguments] { return History(context, *arguments); };
    });
}

// Registers the command during static initialization, before the parser is built.
const bool registered = RegisterCommandGroup(&AddHistoryCommand);

} // namespace

bool RestoreAsOfDate(Context& context, const std::string& dateText,
                     const std::vector<std::string>& entries) {
    Program& program = *context.program;
    const auto date = ParseAsOfDate(dateText);
    if (!date) {
        std::fprintf(stderr,
                     "Error: \"%s\" is no date: write YYYY-MM-DD (the end of that day), "
                     "YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS.\n",
                     dateText.c_str());
        // A date that can not be parsed is a command line error: status 2 instead of the usual 1.
        context.failureStatus = kExitUsage;
        return false;
    }
    auto catalog = OpenOrSay(program);
    if (!catalog) return false;
    // Relative entries are completed with the current directory, because the catalog is searched
    // by absolute stored paths.
    std::vector<std::string> absolute;
    for (const std::string& entry : entries)
        absolute.push_back(Absolute(entry));
    AsOfPlan plan;
    // The plan is made from the catalog before the drive is taken, so a failure here ends the
    // command with no tape read and no file written.
    try {
        plan = PlanAsOf(*catalog, *date, absolute);
    } catch (const RunError& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        return false;
    }
    context.host->EchoLines(Shown::ProtocolLog, false, false, false);
    RestoreOutcome outcome;
    // Stays false if the work is not carried through; EndRestoreRun then gets the untouched
    // outcome together with `ran` false.
    bool ran = false;
    RunHoldingDrive(program, "Start Restore", [&] {
        if (OpenTapeDevice(program.state, program.tape)) ReadDriveParameters(program);
        outcome = RestoreAsOf(program, plan);
        ran = true;
    });
    EndRestoreRun(context, ran, outcome);
    // The action itself succeeded in recording a result; how the restore ended is read from the
    // context.
    return true;
}

} // namespace reelkeep::cli
