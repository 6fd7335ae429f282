// "reelkeep check": the Tape menu's "Check Tape" on the terminal.
#include "cli/commands.h"
#include "cli/passphrase_options.h"
#include "restore/tape_check.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"

#include <cstdio>

namespace reelkeep::cli {
namespace {

// Exit status: 0 every file read back as saved, 3 damage found (each file named), 1 the check
// did not get through the set.
bool CheckTape(Context& context) {
    Program& program = *context.program;
    // The protocol as it happens: each damaged file, then the summary.
    context.host->EchoLines(Shown::ProtocolLog, false, false, false);
    CheckOutcome outcome;
    bool ran = false;
    RunHoldingDrive(program, "Check Tape", [&] {
        if (OpenTapeDevice(program.state, program.tape)) ReadDriveParameters(program);
        outcome = CheckTapeSet(program);
        ran = true;
    });
    context.host->EndProgress();
    EndRun(context, ran, outcome.Summary());
    if (context.run->end == RunEnd::Finished && outcome.damaged > 0) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "%d file(s) of the tape set are damaged or unreadable (named above).\n",
                     outcome.damaged);
    }
    return true;
}

void AddCheckCommand(CLI::App& app, Context& context) {
    CLI::App* check =
        app.add_subcommand("check", "Read the whole tape set and check every file's checksums, "
                                    "without the files on disk (0 clean, 3 damage found)");
    const auto key = AddPassphraseOptions(*check);
    check->callback([&context, key] {
        context.action = [&context, key] {
            return TakePassphrase(*context.program, *key) && CheckTape(context);
        };
    });
}

const bool registered = RegisterCommandGroup(&AddCheckCommand);

} // namespace
} // namespace reelkeep::cli
