#include "cli/commands.h"

namespace reelkeep::cli {
namespace {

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

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("--tape", options.tapePath,
                   "Tape drive: a st device (/dev/nst0) or a virtual drive directory");
    app.add_flag("-y,--yes", options.assumeYes, "Answer Yes/OK to every question (unattended)");
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        AddGlobalOptions(*sub, options);
}

} // namespace reelkeep::cli
