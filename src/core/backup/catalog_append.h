#pragma once

#include "backup/backup_session.h"
#include "shell/program.h"

namespace reelkeep {

// The start of an appended backup: finds the set's catalog through the end marker, reads it
// back into the catalog work file and reopens that for appending, then puts the stream where
// the old catalog's record began, so the new files overwrite the old catalog and marker.
// When the record there is not the catalog, or it began on an earlier tape than the marker,
// nothing is written: the run is refused with a message and CancelFlag. True when the stream
// is ready for writing.
bool CarryCatalogForward(Program& program, BackupSession& session);

} // namespace reelkeep
