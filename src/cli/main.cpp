#include "cli/commands.h"
#include "cli/terminal_host.h"
#include "common/errors.h"
#include "common/launcher.h"
#include "shell/program_dir.h"
#include "program/startup.h"
#include "tape/tape_state.h"

#include <clocale>
#include <cstdio>
#include <unistd.h>

using namespace reelkeep;


int main(int argc, char** argv) {
    // Dates and times in the user's own format, as the window shows them.
    std::setlocale(LC_ALL, "");
    CLI::App app{"Reelkeep tape backup - command line"};
    app.require_subcommand(1);
    std::string tapePath;
    bool assumeYes = false;
    app.add_option("--tape", tapePath,
                   "Tape drive: a st device (/dev/nst0) or a virtual drive directory");
    app.add_flag("-y,--yes", assumeYes, "Answer Yes/OK to every question (unattended)");
    app.set_version_flag("--version", "reelkeep " REELKEEP_VERSION);

    cli::Context context;
    for (auto group : cli::CommandGroups())
        group(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? cli::kExitOk : cli::kExitUsage;
    }
    if (!context.action) {
        std::fprintf(stderr, "%s", app.help().c_str());
        return cli::kExitUsage;
    }

    const bool interactive = ::isatty(STDIN_FILENO) != 0;
    cli::TerminalHost host(assumeYes, interactive);
    SystemClock clock;
    Program program(host, clock);
    host.SetCancelFlag(&program.state.CancelFlag);
    cli::TerminalHost::InstallInterruptHandler();
    context.program = &program;
    context.host = &host;
    try {
        PrepareProgram(program, ResolveProgramDir(ExecutableDir()));
        program.state.TapeDevicePath = tapePath;
        program.tape.Unattended = assumeYes || !interactive;
        const bool ok = context.action();
        if (program.state.OwnerRefused) return cli::kExitBusy;
        return ok ? context.successStatus : context.failureStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        return cli::kExitFailed;
    }
}
