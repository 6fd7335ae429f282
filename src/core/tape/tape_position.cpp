/*
 * Writes and reads the fixed-size numbers of on-tape records low byte first, whatever the byte
 * order or alignment of the host. TTapePosition puts its 16 bytes together from these helpers, so
 * Store and Load must keep the same offsets. No length is checked: a buffer needs 4, 8 or 16
 * bytes.
 */
#include "tape/tape_position.h"

#include <bit>
#include <cstring>

namespace reelkeep {

void StoreU32(std::uint8_t* out, std::uint32_t value) {
    // 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void StoreI64(std::uint8_t* out, std::int64_t value) {
    const auto u = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

void StoreDouble(std::uint8_t* out, double value) {
    // The bit pattern is stored, not a rounded number.
    StoreI64(out, static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(value)));
}

std::uint32_t LoadU32(const std::uint8_t* in) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

std::int64_t LoadI64(const std::uint8_t* in) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return static_cast<std::int64_t>(v);
}

double LoadDouble(const std::uint8_t* in) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(LoadI64(in)));
}

void TTapePosition::Store(std::uint8_t* out) const {
    StoreU32(out, FillOffset);
    StoreU32(out + 4, Reserved);
    StoreI64(out + 8, BlockNumber);
}

TTapePosition TTapePosition::Load(const std::uint8_t* in) {
    TTapePosition p;
    p.FillOffset = LoadU32(in);
    p.Reserved = LoadU32(in + 4);
    p.BlockNumber = LoadI64(in + 8);
    return p;
}

} // namespace reelkeep
