/*
 * Hands the launcher a callback that shows its warning on the host, and returns the launcher's
 * result.
 */
#include "shell/external_job.h"

#include "common/launcher.h"

namespace reelkeep {

bool RunExternalJob(Host& host, const std::string& commandLine) {
    return RunExternalJob(
        [&host](const std::string& warning) {
            host.MessageBox(warning, "", MessageKind::Warning, Buttons::Ok);
        },
        commandLine);
}

} // namespace reelkeep
