#pragma once

#include "backup/backup_session.h"
#include "backup/file_preparation.h"
#include "backup/read_ahead_pool.h"
#include "shell/program.h"
#include "tape/tape_device.h"

#include <memory>
#include <string>
#include <sys/stat.h>

namespace reelkeep {

// errno of a FIFO, socket or device that is never opened (no system call gives this value).
inline constexpr int kNotRegular = -1;

// A file the walk met, as it stood then. Its data may be read ahead (`job`); otherwise it is
// opened when its turn comes.
struct FileEntry {
    std::string path;
    int statError = 0; // errno of the walk's stat, or kNotRegular
    struct stat found {};
    DirectoryHandle directory; // null: `path` is opened as it is
    std::string name;          // the name inside `directory`
    std::shared_ptr<ReadAheadJob> job;
};

// Everything for one file on the run thread, in the order of a single-threaded backup: size
// rule, packing, header, data, protocol lines, counters and catalog record. A file once
// begun is finished: exactly its header's size goes to tape.
void StoreFile(Program& program, BackupSession& session, TapeHandle& handle, FileEntry& entry);

// The "Skipped: " line, with `reason` in a second line when it is not empty.
void Skip(Program& program, BackupSession& session, const std::string& path, std::uint64_t size,
          const std::string& reason);

// An excluded file: its processing line and, in a long protocol, "Excluded: ".
void Excluded(Program& program, BackupSession& session, const std::string& path);

} // namespace reelkeep
