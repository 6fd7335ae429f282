#pragma once

#include "shell/program.h"

#include <string>

namespace reelkeep {

// What a run says when the passphrase it has is not the encrypted set's.
inline const std::string kWrongPassphraseText = "The passphrase does not open this tape set.";

// Called by a restore, verify, check and catalog load before they read a record. An encrypted
// set (its block 0 read last holds a check value) needs its passphrase: the one the run was
// given (ProgramState::TapePassphrase: the command line's --key-file or --job), else the
// job's sealed passphrase or key file, else one asked for. False, with the error shown and the
// run cancelled, when none is given or the check value refuses it. A set without a check value
// passes; the job's passphrase is still taken along for encrypted records on it.
bool UnlockTapeSet(Program& program);

} // namespace reelkeep
