/*
 * Checksums the beginning of a file in chunks of at most 1 MiB, chaining each chunk's CRC into the
 * next, so memory stays bounded whatever the size.
 */
#include "common/file_crc.h"

#include "common/byte_units.h"
#include "common/crc32c.h"
#include "common/full_io.h"

#include <algorithm>
#include <vector>

namespace reelkeep {

int Crc32cOfFile(int fd, std::uint64_t size, std::uint32_t& crc) {
    constexpr std::uint64_t kChunk = kMebibyte;
    // A size of 0 gives an empty buffer, skips the loop and leaves crc at 0.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(size, kChunk)));
    crc = 0;
    for (std::uint64_t at = 0; at < size;) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        if (const int error = ReadFully(fd, chunk.data(), piece, at); error != 0) return error;
        crc = Crc32c(crc, chunk.data(), piece);
        at += piece;
    }
    return 0;
}

} // namespace reelkeep
