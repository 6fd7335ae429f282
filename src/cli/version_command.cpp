// "reelkeep version [--check]": the program's version, and the check for a newer one.
#include "cli/commands.h"
#include "notify/version_check.h"
#include "job/job_options.h"

#include <cstdio>
#include <memory>

namespace reelkeep::cli {
namespace {

// Says what the window would say. Exit status: 0 current, 1 another version is available,
// 2 the check failed or the version file was empty.
bool CheckVersion(Context& context) {
    Program& program = *context.program;
    // The request goes through the proxy set in the job's options, so the check depends on the job
    // the program holds.
    const HttpProxy proxy{program.job.HttpProxyServer, program.job.HttpProxyPort};
    const VersionFetch fetch = FetchVersionFile(UpdateServerAddress(), proxy);
    // Current and Different return from inside the switch; Nothing and Failed print their reason
    // to standard error and break, to share the status set below it.
    switch (JudgeVersion(fetch)) {
    case VersionVerdict::Current:
        std::printf("%s\n", kVersionCurrentText.c_str());
        return true;
    case VersionVerdict::Different:
        // The fetched text may or may not bring its own line end: "2.1" gets one added, "2.1\n"
        // does not, so "Download page" starts on a new line either way.
        std::printf("A newer Version of Reelkeep is available !\n"
                    "Your Version is: %s\nThe newer Version is: %s%s"
                    "Download page: %s\nArchive: %s\n",
                    ProgramVersion().c_str(), fetch.text.c_str(),
                    fetch.text.ends_with('\n') ? "" : "\n", DownloadPageAddress().c_str(),
                    ArchiveAddress().c_str());
        context.failureStatus = 1;
        return false;
    case VersionVerdict::Nothing:
        std::fprintf(stderr, "The version file on %s is empty.\n",
                     UpdateServerAddress().c_str());
        break;
    case VersionVerdict::Failed:
        std::fprintf(stderr, "%s\n%s%s: %s\n", kVersionCheckFailedText.c_str(),
                     UpdateServerAddress().c_str(), kVersionFilePath.c_str(),
                     fetch.failure.c_str());
        break;
    }
    context.failureStatus = 2;
    return false;
}

void AddVersionCommand(CLI::App& app, Context& context) {
    // On the heap because parsing writes the flag after this function has returned; the copies of
    // the pointer in the lambdas keep it alive until the action reads it.
    auto check = std::make_shared<bool>(false);
    CLI::App* version = app.add_subcommand("version", "Print the program version");
    version->add_flag("--check", *check,
                      "Ask the update server for the newest version (exit status 0 current, "
                      "1 another version available, 2 check failed)");
    // Parsing only stores the action. The flag is read when the action runs, and context is held
    // by reference, so it must outlive both.
    version->callback([&context, check] {
        context.action = [&context, check] {
            if (*check) return CheckVersion(context);
            std::printf("Reelkeep 2005 %s\n", ProgramVersion().c_str());
            return true;
        };
    });
}

// Initialising this constant registers the command; the function has internal linkage, so other
// source files cannot name it.
const bool registered = RegisterCommandGroup(&AddVersionCommand);

} // namespace
} // namespace reelkeep::cli
