/*
 * Settles which tape drive the user meant and whether it can be used. The command line option goes
 * before the environment variable, and a path without a usable drive yields an error text.
 */
#include "tape/named_drive.h"

#include "tape/tape_device.h"
#include "tape/virtual_drive.h"

#include <cstdlib>

namespace reelkeep {

std::string NamedDrive(const std::string& option) {
    if (!option.empty()) return option;
    const char* environment = std::getenv("REELKEEP_TAPE");
    return environment != nullptr ? environment : "";
}

std::optional<std::string> TakeTapeOption(std::vector<std::string>& arguments) {
    std::optional<std::string> path;
    for (auto it = arguments.begin(); it != arguments.end();) {
        // The next argument is taken as the path whatever it looks like. When the option is
        // repeated, the last one wins.
        if (*it == "--tape") {
            const bool hasValue = it + 1 != arguments.end();
            path = hasValue ? *(it + 1) : std::string();
            it = arguments.erase(it, hasValue ? it + 2 : it + 1);
        } else if (it->starts_with("--tape=")) {
            path = it->substr(7);
            it = arguments.erase(it);
        } else {
            ++it;
        }
    }
    return path;
}

std::string NamedDriveProblem(const std::string& path) {
    // An empty path counts as missing without a look at the file system.
    const DriveKind kind = path.empty() ? DriveKind::Missing : DriveKindAt(path);
    if (kind == DriveKind::Missing) return "No tape drive at " + path;
    if (kind != DriveKind::VirtualDrive || VirtualDrive(path).IsSetUp()) return "";
    return path + " is a directory, not a virtual tape drive (\"reelkeep vtape init " + path +
           "\" makes one)";
}

} // namespace reelkeep
