#pragma once

#include "cli/terminal_host.h"
#include "shell/program.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace reelkeep::cli {

// What a subcommand works with once the command line is parsed.
struct Context {
    Program* program = nullptr;
    TerminalHost* host = nullptr;
    // Set by the chosen subcommand; run after the program has started. Gives success.
    std::function<bool()> action;
    // The exit status when the action gives false.
    int failureStatus = 1;
};

// A group of subcommands adds itself to the parser from its own file:
//   static const bool registered = RegisterCommandGroup(&AddMyCommands);
using CommandGroup = void (*)(CLI::App& app, Context& context);
bool RegisterCommandGroup(CommandGroup group);
const std::vector<CommandGroup>& CommandGroups();

} // namespace reelkeep::cli
