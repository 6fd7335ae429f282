#pragma once

#include "media_catalog/media_catalog.h"
#include "shell/program.h"

namespace reelkeep {

struct ScanOutcome {
    bool read = false; // the set's catalog was read and its rows written
    int runs = 0;
    std::int64_t versions = 0;
};

// "history --scan": reads the tape set in the drive into the media catalog, replacing what it
// knew of that set. The catalog is read through the end marker (from tape 1 on when
// `sequential`, or when the marker leads to none); the run lists stored with it are restored
// into the work directory and give each run's level, date and tree. A set written without run
// lists counts as one full run of its set date. Sets whose runs build on others are best
// scanned oldest first: a run's kept files come from its base run's tree.
ScanOutcome ScanTapeSet(Program& program, MediaCatalog& catalog, bool sequential);

// Tape > "Scan Tape Set into Media Catalog": opens the program's media catalog, reads the
// inserted tape's description and scans its set; a box says what it read or why not.
void ScanTapeSetCommand(Program& program);

} // namespace reelkeep
