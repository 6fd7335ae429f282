#pragma once

#include "shell/program.h"
#include "shell/run_outcome.h"

namespace reelkeep {

// What a check of a tape set found.
struct CheckOutcome {
    int records = 0;   // stored files read
    int good = 0;      // of them, with checksums that match
    int unchecked = 0; // of them, without a checksum (older tapes) and with a sound zip if packed
    int damaged = 0;   // files damaged on tape, changed while saved, or lost in damaged stretches
    // The run did not get through the set: cancelled, the drive failed, no tape.
    bool incomplete = false;

    // The run's end: every damaged file is not done.
    RunOutcome Summary() const {
        if (incomplete) return {RunEnd::Stopped, 0};
        return {RunEnd::Finished, damaged};
    }
};

// "Check Tape": reads the inserted tape set from tape 1 to its end without any file on disk and
// checks each record's framing, its checksums and, for a packed record, its zip. Every damaged
// or unreadable file is named in the protocol ("Damaged on tape: ", "Changed while saved: ",
// "Not readable: "), then a summary. The catalog, when the inserted tape has one, names the
// files a damaged stretch cost and gives the checksums the headers leave to it.
CheckOutcome CheckTapeSet(Program& program);

} // namespace reelkeep
