#pragma once

#include "backup/backup_session.h"
#include "shell/program.h"
#include "tape/tape_device.h"

#include <functional>
#include <string>

namespace reelkeep {

// How SendPathToTape begins: the first source of a new tape set, the first source of a
// backup appended to the set in the drive, or any further source.
enum class SaveMode { NewTape = 0, Append = 1, Further = 2 };

// Sends one include entry to tape: a path ending in "/" is a directory whose tree is walked,
// anything else one file. The first entry of a run also begins the stream and the catalog.
// Returns at once while CancelFlag is set.
//
// A directory is walked depth-first in the file system's order, hidden entries included,
// through open directory handles. Regular files and links to regular files go to tape; links
// to directories are not followed, so a link loop cannot hang the walk; FIFOs, sockets and
// devices are never opened. Files are read and packed ahead by the session's threads while
// earlier ones go to tape; what reaches the tape, the protocol and the displays keeps the
// walk's order.
void SendPathToTape(Program& program, BackupSession& session, const std::string& path,
                    SaveMode mode);

// Begins the stream and the catalog (or carries the set's catalog forward) as `mode` says,
// opens the tape and lets `write` put records into the stream; afterwards the stream counts
// as lost when a tape change got no tape. Nothing happens while CancelFlag is set.
void WriteSourceToStream(Program& program, BackupSession& session, SaveMode mode,
                         const std::function<void(TapeHandle&)>& write);

} // namespace reelkeep
