#pragma once

#include <cstddef>
#include <cstdint>

namespace reelkeep {

// Reads exactly `size` bytes at `offset`; gives 0 or the errno (EIO when the data ends
// before).
int ReadFully(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Writes exactly `size` bytes at `offset`; gives 0 or the errno (ENOSPC when the disk ends
// before).
int WriteFully(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);

} // namespace reelkeep
