#pragma once

#include "shell/program.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reelkeep {

// Name of the chunk work file, in the program directory on backup and in the work
// copy directory on restore.
inline const std::string kChunkFileName = "diskdata.dat";

// A disk device's failure, with what the user can do about it.
std::string DeviceFailure(const std::string& path, int error);
// Writes a chunk into its work file; gives 0 or the errno.
int StageChunk(const std::string& path, const std::uint8_t* data, std::size_t size);
// Reads the chunk work file, which must hold exactly `size` bytes; gives the failure or "".
std::string LoadChunk(const std::string& path, std::uint8_t* data, std::size_t size);
// Probes the drive as a run does before it writes; false when it did not open.
bool TapeOpens(Program& program);

} // namespace reelkeep
