/*
 * Gathers the functions that add subcommands to the parser, turns the result of a run into an exit
 * status, and puts the global options on the whole command tree. A command file registers its
 * function while its namespace-scope constants are initialized, and CommandGroups hands the list
 * back. EndRun stores a run's result in the context, and ExitStatusOf maps such a result to a
 * number.
 */
#include "cli/commands.h"

#include "common/name_code_page.h"

namespace reelkeep::cli {
namespace {

// The function-local static is built on first use, so a registration works whichever source file
// is initialized first.
std::vector<CommandGroup>& Groups() {
    static std::vector<CommandGroup> groups;
    return groups;
}

} // namespace

bool RegisterCommandGroup(CommandGroup group) {
    Groups().push_back(group);
    return true;
}

const std::vector<CommandGroup>& CommandGroups() {
    return Groups();
}

int ExitStatusOf(const RunOutcome& outcome) {
    // The end is tested first: a stopped run gives 1 even when it also counted files not done.
    if (outcome.end != RunEnd::Finished) return kExitFailed;
    return outcome.notDone > 0 ? kExitNotAllDone : kExitOk;
}

void EndRun(Context& context, bool ran, RunOutcome outcome) {
    if (!ran || context.host->ErrorShown()) outcome.end = RunEnd::Stopped;
    context.run = outcome;
}

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("--tape", options.tapePath,
                   "Tape drive: a st device (/dev/nst0) or a virtual drive directory");
    app.add_flag("-y,--yes", options.assumeYes,
                 "Answer Yes/OK to every question (unattended); a restore \"with asking\" "
                 "restores every file to its offered path");
    app.add_flag("-q,--quiet", options.quiet,
                 "Print only errors, warnings and the summary, no line per file (for cron)");
    app.add_option("--name-codepage", options.nameCodePage,
                   "Code page of names on tapes written on Windows (cp1252, cp1250, cp850, "
                   "cp437, latin-1, ...); default: the job's \"Name Code Page\", cp1252")
        ->check([](const std::string& codePage) {
            return NameCodePageCharset(codePage)
                       ? std::string()
                       : "\"" + codePage + "\" is no code page this system knows";
        });
    // CLI11 gives all subcommands for a filter that accepts everything; the recursion also reaches
    // nested ones such as "disk list". They all write into the same `options`, which must outlive
    // the parsing.
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        AddGlobalOptions(*sub, options);
}

} // namespace reelkeep::cli
