#include "common/crc32c.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelkeep {
namespace {

// CRC-32C bit by bit, straight from its definition.
std::uint32_t BitwiseCrc32c(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ ((c & 1) ? 0x82F63B78 : 0);
    }
    return ~c;
}

TEST(Crc32c, MatchesTheDefinitionAtEveryLengthAndWhenChained) {
    EXPECT_EQ(Crc32c(0, "123456789", 9), 0xE3069283u); // the published check value
    EXPECT_EQ(Crc32c(0, "", 0), 0u);
    std::vector<std::uint8_t> data(40000);
    std::uint32_t seed = 7;
    for (auto& b : data) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    // Lengths around the widths the computation works in (8 bytes, lanes of 1536, 3 lanes).
    for (std::size_t n : {1u, 7u, 8u, 9u, 1535u, 4607u, 4608u, 4609u, 9216u, 32768u, 40000u}) {
        const std::uint32_t expected = BitwiseCrc32c(data.data(), n);
        EXPECT_EQ(Crc32c(0, data.data(), n), expected) << n;
        // In uneven pieces, each result passed on with the next.
        std::uint32_t chained = 0;
        for (std::size_t at = 0, piece = 1; at < n; at += piece, piece = piece * 3 + 1)
            chained = Crc32c(chained, data.data() + at, std::min(piece, n - at));
        EXPECT_EQ(chained, expected) << n;
    }
}

// Two runs' checksums joined give the checksum of the runs one behind the other, whatever their
// lengths (an empty one included).
TEST(Crc32c, CombinedChecksumsAreThoseOfTheJoinedBytes) {
    std::vector<std::uint8_t> data(70000);
    std::uint32_t seed = 11;
    for (auto& b : data) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    for (std::size_t split : {0u, 1u, 9u, 4608u, 65537u, 70000u}) {
        const std::uint32_t first = Crc32c(0, data.data(), split);
        const std::uint32_t second = Crc32c(0, data.data() + split, data.size() - split);
        EXPECT_EQ(Crc32cCombine(first, second, data.size() - split),
                  Crc32c(0, data.data(), data.size()))
            << split;
    }
}

} // namespace
} // namespace reelkeep
