#pragma once

#include "backup/backup_session.h"
#include "shell/program.h"
#include "tape/tape_device.h"

#include <string>

namespace reelkeep {

// How SAVE_FILES_TO_TAPE begins: the first source of a new tape set, the first source of a
// backup appended to the set in the drive, or any further source.
enum class SaveMode { NewTape = 0, Append = 1, Further = 2 };

// Sends one include entry to tape: a path ending in "/" is a directory whose tree is walked,
// anything else one file. The first entry of a run also begins the stream and the catalog.
// Returns at once while CancelFlag is set.
void SAVE_FILES_TO_TAPE(Program& program, BackupSession& session, const std::string& path,
                        SaveMode mode);

// Walks `directory` (ending in "/") depth-first in the file system's order, hidden entries
// included. Regular files and links to regular files go to tape; links to directories are not
// followed, so a link loop cannot hang the walk; FIFOs, sockets and devices are never opened.
void SaveDirectoryTree(Program& program, BackupSession& session, TapeHandle& handle,
                       const std::string& directory);

// Everything for one file: exclusion, size, packing, header, data, protocol line, counters
// and catalog record. A file once begun is finished: exactly its header's size goes to tape.
void SaveSingleFile(Program& program, BackupSession& session, TapeHandle& handle,
                    const std::string& path);

} // namespace reelkeep
