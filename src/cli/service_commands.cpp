// "reelkeep service install|uninstall|status": the "Service" menu on the terminal.
#include "service/service_commands.h"
#include "cli/commands.h"

#include <cstdio>

namespace reelkeep::cli {
namespace {

// The reasons the commands wrote to the protocol, for whoever reads the output.
void PrintProtocolLines(Context& context) {
    std::fflush(stdout); // after the messages, not before them
    for (const std::string& line : context.program->state.MailBody)
        std::fprintf(stderr, "%s\n", line.c_str());
}

void AddServiceCommands(CLI::App& app, Context& context) {
    CLI::App* service = app.add_subcommand(
        "service", "The keep-alive service that keeps Reelkeep2005 running (the \"Service\" menu)");
    service->require_subcommand(1);
    // Install and uninstall report through the host; the protocol lines tell why they failed.
    const auto add = [&](const char* name, const char* help, bool (*operation)(Program&)) {
        service->add_subcommand(name, help)->callback([&context, operation] {
            context.action = [&context, operation] {
                const bool ok = operation(*context.program);
                PrintProtocolLines(context);
                return ok;
            };
        });
    };
    add("install", "Install the user service and start it",
        [](Program& p) { return InstallAndStartService(p); });
    add("uninstall", "Stop the user service and remove it",
        [](Program& p) { return StopAndDeleteService(p); });
    service->add_subcommand("status", "Show whether the service is installed and running")
        ->callback([&context] {
            context.action = [] {
                bool running = false;
                std::printf("%s", ServiceStatusText(running).c_str());
                return running;
            };
        });
}

const bool registered = RegisterCommandGroup(&AddServiceCommands);

} // namespace
} // namespace reelkeep::cli
