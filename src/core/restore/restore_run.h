#pragma once

#include "shell/program.h"
#include "shell/run_outcome.h"

#include <string>

namespace reelkeep {

// How a restore run ended, for a caller that reports an exit status.
struct RestoreOutcome {
    int restored = 0;
    // Files selected but not restored because of a failure or a refused name.
    int failed = 0;
    // Restore-list entries that selected no record of the set.
    int notFound = 0;
    // Files found but not written: an existing file kept ("Not overwritten:") or a file the
    // user answered No to in "Restore with asking".
    int kept = 0;
    // Selected files that are damaged on tape, changed while they were saved, or lost in an
    // unreadable stretch of the tape: named in the protocol, never restored as good.
    int damaged = 0;
    // Cancelled, or stopped by an error box (a tape error, data that ended inside a record).
    bool incomplete = false;

    // Selected files that did not come back for a reason other than damage: failures, refused
    // names and restore-list entries that selected nothing.
    int NotRestored() const { return failed + notFound; }

    // The run's end: every selected file that did not come back intact is not done.
    RunOutcome Summary() const {
        if (incomplete) return {RunEnd::Stopped, 0};
        return {RunEnd::Finished, damaged + NotRestored()};
    }
};

// The protocol's summary line (and the window's closing box) for `count` selected files that
// were not restored.
std::string NotRestoredText(int count);

// Whether a restore-list entry selects a file: a directory entry from the root ("/data/")
// selects every file below it, another entry ending with a separator every file whose full
// path contains it, any other entry the file whose path equals it.
bool MatchRestoreEntry(const std::string& fullPath, const std::string& fileName,
                       const std::string& entry);

// How a restore reaches the selected files: by seeking to them where the loaded catalog's
// positions can be trusted, or by reading the set from tape 1.
enum class RestoreReading { Seek, Sequential };

// "&Start Restore": restores what the restore list selects. Seeking, it asks only for the
// tapes that hold selected files and reads from the first selected record of each run on;
// without usable positions it reads the set from tape 1 and says so in the protocol.
RestoreOutcome RestoreSelection(Program& program, RestoreReading reading = RestoreReading::Seek);

// "Restore to:": the directory picker sets the restore directory.
void PickRestoreDirectory(Program& program);

} // namespace reelkeep
