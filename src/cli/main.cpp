#include "cli/commands.h"
#include "cli/terminal_host.h"
#include "common/errors.h"
#include "common/large_bytes.h"
#include "common/launcher.h"
#include "program/startup.h"
#include "shell/program_dir.h"
#include "tape/named_drive.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace reelkeep;

int main(int argc, char** argv) {
    reelkeep::KeepFreedBuffersForReuse();
    // Dates and times in the user's own format, as the window shows them.
    std::setlocale(LC_ALL, "");
    // Every line goes out whole as it is written, so standard output and standard error keep
    // their order when both go to one pipe (cron's mail, a log file).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CLI::App app{"Reelkeep tape backup - command line", "reelkeep"};
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string("reelkeep ") + REELKEEP_VERSION);

    cli::Context context;
    for (auto group : cli::CommandGroups())
        group(app, context);
    cli::GlobalOptions options;
    cli::AddGlobalOptions(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 prints help, version or the mistake; every mistake is a usage error.
        return app.exit(error) == static_cast<int>(CLI::ExitCodes::Success) ? cli::kExitOk
                                                                            : cli::kExitUsage;
    }
    if (!context.action) {
        std::printf("%s", app.help().c_str());
        return 0;
    }

    const std::string drive = NamedDrive(options.tapePath);
    if (!drive.empty() && !context.withoutDrive && !context.makesDrive) {
        if (const std::string problem = NamedDriveProblem(drive); !problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return cli::kExitFailed;
        }
    }

    const bool interactive = ::isatty(STDIN_FILENO) != 0;
    cli::TerminalHost host(options.assumeYes, interactive, stdout, stderr,
                           ::isatty(STDOUT_FILENO) != 0);
    SystemClock clock;
    Program program(host, clock);
    host.SetQuiet(options.quiet);
    host.SetJobFile([&program] { return program.state.JobFileName; });
    host.SetCancelFlag(&program.state.CancelFlag);
    host.SetTapePosition([&program] {
        const std::int64_t block = program.tape.StreamPosition.BlockNumber;
        if (block <= 0) return std::string();
        const TTapeDescription description(program.state.TapeDescription);
        return "tape " + std::to_string(description.TapeNumber()) + " block " +
               std::to_string(block);
    });
    cli::TerminalHost::InstallCancelHandlers();
    context.program = &program;
    context.host = &host;
    try {
        PrepareProgram(program, ResolveProgramDir(ExecutableDir()));
        program.state.TapeDevicePath = options.tapePath;
        if (!options.nameCodePage.empty()) program.state.NameCodePage = options.nameCodePage;
        program.tape.Unattended = options.assumeYes || !interactive;
        program.tape.NoOperator = !options.assumeYes && !interactive;
        const bool ok = context.action();
        if (program.state.OwnerRefused) return cli::kExitBusy;
        if (!ok) return context.failureStatus;
        // A run a signal cancelled never ends as done, whatever it made of the cancel.
        if (host.CancelledBySignal()) return cli::kExitFailed;
        return context.run ? cli::ExitStatusOf(*context.run) : cli::kExitOk;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        return cli::kExitFailed;
    }
}
