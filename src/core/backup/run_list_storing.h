#pragma once

#include "backup/backup_session.h"
#include "shell/program.h"

namespace reelkeep {

// Stores the run list (media_catalog/run_list.h) as the run's last file before the catalog, so
// that the set alone tells the run's level and the tree it saw; only for a job that uses
// levels, so a plain full backup writes its tape as it always did. It is not counted among the
// files processed. Nothing happens after a cancel, without a begun stream or a recorder.
void StoreRunList(Program& program, BackupSession& session);

} // namespace reelkeep
