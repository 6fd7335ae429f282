#pragma once

#include "backup/backup_session.h"
#include "shell/program.h"

#include <string>

namespace reelkeep {

// Name of the chunk work file, in the program directory on backup and in the work
// directory on restore.
inline const std::string kChunkFileName = "diskdata.dat";

// The question before a disk image overwrites disk `number`.
std::string OverwriteQuestion(int number);

// Backs up disk `number` as an image in place of the include list's files: a "Disk" tape
// description with a geometry that counts every sector, one file record per 50 MiB chunk,
// then the end marker (also after a cancel or a failure, so the records on tape stay
// readable). A disk whose geometry cannot be read leaves the tape untouched. True when every
// chunk reached the tape.
bool BackupDiskImage(Program& program, BackupSession& session, int number);

// Writes the image on the inserted tape onto disk `number` from sector 0, after the
// operator's Yes. Refuses the root, work directory and mounted disks, a disk smaller than the
// image and a tape without an image; an image that ends early is written as far as it goes
// and reported with the sectors written and expected. True only when the whole image was
// written.
bool RestoreDiskImage(Program& program, int number);

} // namespace reelkeep
