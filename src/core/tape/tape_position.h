#pragma once

#include <cstdint>

namespace reelkeep {

inline constexpr std::size_t kTapePositionSize = 16;

// A place in the block stream, 16 bytes on tape: fill offset in the block (u32), reserved
// (u32, zero), block number (i64).
struct TTapePosition {
    std::uint32_t FillOffset = 0;
    std::uint32_t Reserved = 0;
    std::int64_t BlockNumber = 0;

    void Store(std::uint8_t* out) const;
    static TTapePosition Load(const std::uint8_t* in);
    bool operator==(const TTapePosition&) const = default;
};

// Little-endian field access for on-tape records.
void StoreU32(std::uint8_t* out, std::uint32_t value);
void StoreI64(std::uint8_t* out, std::int64_t value);
void StoreDouble(std::uint8_t* out, double value);
std::uint32_t LoadU32(const std::uint8_t* in);
std::int64_t LoadI64(const std::uint8_t* in);
double LoadDouble(const std::uint8_t* in);

} // namespace reelkeep
