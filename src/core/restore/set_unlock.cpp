/*
 * Settles which passphrase a run reads the tape set with, and stops the run when the set's key
 * check refuses it. KeyCheckRead must already be filled in when it is called.
 */
#include "restore/set_unlock.h"

#include "job/job_options.h"
#include "job/tape_passphrase.h"
#include "shell/protocol.h"
#include "tape/tape_state.h"

namespace reelkeep {

bool UnlockTapeSet(Program& program) {
    std::string& passphrase = program.state.TapePassphrase;
    const auto& check = program.tape.KeyCheckRead;
    std::string problem;
    if (!check) {
        // A problem here is dropped without a message, because a set with no check value can be
        // read on.
        if (passphrase.empty()) passphrase = JobPassphrase(program.job, problem);
        return true;
    }
    const auto given = TapeSetPassphrase(program.host, program.job, passphrase, problem);
    if (!given) {
        ShowErrorBox(program, "This tape set is encrypted: " + problem +
                                  " Give its passphrase (--key-file PATH or --job JOB on the "
                                  "command line, the job's passphrase or key file in the "
                                  "window).");
        return false;
    }
    if (!SetKeyCheckOpens(*check, *given)) {
        // The refused passphrase is forgotten, so a later run does not start from it.
        passphrase.clear();
        ShowErrorBox(program, kWrongPassphraseText);
        return false;
    }
    passphrase = *given;
    return true;
}

} // namespace reelkeep
