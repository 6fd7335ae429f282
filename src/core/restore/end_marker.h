#pragma once

#include "shell/program.h"
#include "tape/file_record.h"
#include "tape/tape_device.h"
#include "tape/tape_position.h"

namespace reelkeep {

// Writes the end marker that points back to the catalog's file record at the current stream
// position and writes its block to the drive; the block counter stays. Deletes the catalog
// and zip work files. When the marker does not fit into the block any more, it runs on into
// the next block and a second, whole copy follows it there, so both a reader of file records
// and the search of the last block find it. The block is zero behind the marker.
// False when the drive refused the marker's block (shown in the error box); the catalog work
// file then stays for the caller to learn what that block held.
bool WriteEndMarker(Program& program, TapeHandle& handle, const TTapePosition& catalogPosition);

} // namespace reelkeep
