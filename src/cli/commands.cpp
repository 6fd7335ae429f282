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

} // namespace reelkeep::cli
