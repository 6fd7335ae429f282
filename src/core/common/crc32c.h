#pragma once

#include <cstddef>
#include <cstdint>

namespace reelkeep {

// CRC-32C (Castagnoli, as in iSCSI and ext4): the checksum of a record's data and header on
// tape. Chained like zlib's crc32: start with 0 and pass each result back in with the next
// bytes. Uses the CPU's CRC instruction where it has one.
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size);

// The CRC-32C of two runs of bytes one behind the other, from the CRC-32C of each and the
// length of the second, as zlib's crc32_combine does for its checksum.
std::uint32_t Crc32cCombine(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize);

} // namespace reelkeep
