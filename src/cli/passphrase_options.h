#pragma once

#include "shell/program.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace reelkeep::cli {

// Where the passphrase of an encrypted tape set comes from for a command that reads one: the
// job file given with --job (its sealed passphrase or key file), or the key file given with
// --key-file. Without either the default job's and then the terminal's.
struct PassphraseSource {
    std::string jobFile;
    std::string keyFile;
};

// Adds --job and --key-file to `command`; the values go to the source it gives.
std::shared_ptr<PassphraseSource> AddPassphraseOptions(CLI::App& command);

// Sets ProgramState::TapePassphrase from the source; false after saying on standard error why
// the job or key file gives none.
bool TakePassphrase(Program& program, const PassphraseSource& source);

} // namespace reelkeep::cli
