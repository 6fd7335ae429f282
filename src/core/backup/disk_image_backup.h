#pragma once

#include "backup/backup_session.h"
#include "shell/program.h"

namespace reelkeep {

// Backs up disk `number` as an image in place of the include list's files: a "Disk" tape
// description with a geometry that counts every sector, one file record per 50 MiB chunk,
// then the end marker (also after a cancel or a failure, so the records on tape stay
// readable). A disk whose geometry cannot be read leaves the tape untouched. True when every
// chunk reached the tape.
bool BackupDiskImage(Program& program, BackupSession& session, int number);

} // namespace reelkeep
