#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace reelkeep {

// Reads until `count` bytes are in, fewer only at the end of the file; -1 on a read error
// (errno says which).
ssize_t ReadUpTo(int fd, std::uint8_t* into, std::size_t count);

// Writes all of `size` bytes; 0, or the errno of the failure (a write that takes nothing
// more, as on a full disk, without an errno of its own counts as ENOSPC).
int WriteAll(int fd, const std::uint8_t* data, std::size_t size);

// Reads exactly `size` bytes at `offset`; gives 0 or the errno (EIO when the data ends
// before).
int ReadFully(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Writes exactly `size` bytes at `offset`; gives 0 or the errno (ENOSPC when the disk ends
// before).
int WriteFully(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Puts the file `from` behind the end of the file `to`: when `to` does not exist, `from` is
// renamed to it; else its bytes are appended. Gives 0 or the errno; `from` stays on failure.
int JoinFile(const char* from, const char* to);

} // namespace reelkeep
