#pragma once

#include "shell/program.h"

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
};

// The protocol's summary line (and the window's closing box) for `count` selected files that
// were not restored.
std::string NotRestoredText(int count);

// What RestoreFile did with one file.
enum class RestoreResult { Restored, Kept, Failed };

// Whether a restore-list entry selects a file: a directory entry from the root ("/data/")
// selects every file below it, another entry ending with a separator every file whose full
// path contains it, any other entry the file whose path equals it.
bool MatchRestoreEntry(const std::string& fullPath, const std::string& fileName,
                       const std::string& entry);

// Moves the work copy of `fileName` to the target of `sourcePath` under the chosen option;
// a `packed` record's zip work file is unpacked first.
RestoreResult RestoreFile(Program& program, const std::string& sourcePath,
                          const std::string& fileName, int& filesShown, bool packed);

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
