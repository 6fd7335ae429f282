/*
 * Builds the help file's path and reads its lines; a RunError from reading becomes a protocol line
 * and an empty result, while other exceptions pass on.
 */
#include "notify/help_text.h"

#include "common/errors.h"
#include "common/text_file.h"
#include "shell/protocol.h"

namespace reelkeep {

std::string HelpFilePath(const std::string& executableDir) {
    // An empty directory gives the bare file name, not a path at the root.
    if (executableDir.empty() || executableDir.back() == '/') return executableDir + kHelpFileName;
    return executableDir + "/" + kHelpFileName;
}

std::optional<std::vector<std::string>> LoadHelpText(Program& program, const std::string& path) {
    try {
        return ReadTextLines(path);
    } catch (const RunError& error) {
        WriteProtocolLine(program, std::string("The help text cannot be shown: ") + error.what());
        return std::nullopt;
    }
}

} // namespace reelkeep
