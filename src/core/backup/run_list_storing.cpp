/*
 * Has the recorder write its list to a file, then stores that file like any walked one, but
 * without read-ahead.
 */
#include "backup/run_list_storing.h"

#include "backup/file_storing.h"
#include "backup/source_walk.h"

#include <cerrno>
#include <sys/stat.h>

namespace reelkeep {

void StoreRunList(Program& program, BackupSession& session) {
    if (!session.Recorder || !session.Recorder->WithList() || !session.StreamBegun ||
        program.state.CancelFlag)
        return;
    const std::string path = session.Recorder->WriteList();
    if (path.empty()) return;
    const std::int64_t processed = program.state.FilesProcessed;
    // Further neither empties the catalog nor restarts the record trail, so the list continues the
    // stream behind the records already there.
    WriteSourceToStream(program, session, SaveMode::Further, [&](TapeHandle& handle) {
        FileEntry entry;
        entry.path = path;
        if (::stat(path.c_str(), &entry.found) != 0) entry.statError = errno;
        StoreFile(program, session, handle, entry);
    });
    // StoreFile's counters may have moved, so the earlier value returns.
    program.state.FilesProcessed = processed;
}

} // namespace reelkeep
