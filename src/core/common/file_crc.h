#pragma once

#include <cstdint>

namespace reelkeep {

// CRC-32C of the first `size` bytes of the open file `fd`, read from its start without moving
// its offset; gives 0 or the errno of a failed read (EIO when the file ends before).
int Crc32cOfFile(int fd, std::uint64_t size, std::uint32_t& crc);

} // namespace reelkeep
