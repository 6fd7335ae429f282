#include "common/crc32c.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <nmmintrin.h>
#endif

namespace reelkeep {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78; // reflected Castagnoli polynomial

// Eight tables for slicing by eight bytes at a time where the CPU has no CRC instruction.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
        t[0][i] = c;
    }
    for (std::size_t s = 1; s < 8; ++s)
        for (std::uint32_t i = 0; i < 256; ++i)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = MakeTables();

std::uint32_t SliceBy8(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    while (n >= 8) {
        std::uint32_t lo;
        std::uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        lo ^= c;
        c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
            kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
    return c;
}

#if defined(__x86_64__)
// Three lanes at once hide the instruction's latency: each lane takes kLane bytes, and the
// lanes' registers are joined by shifting over the bytes that follow them.
constexpr std::size_t kLane = 1536;

__attribute__((target("sse4.2"))) std::uint32_t
SerialWithInstruction(std::uint64_t c, const std::uint8_t* p, std::size_t n) {
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        c = _mm_crc32_u64(c, word);
        p += 8;
        n -= 8;
    }
    auto c32 = static_cast<std::uint32_t>(c);
    while (n-- > 0)
        c32 = _mm_crc32_u8(c32, *p++);
    return c32;
}

// The register after kLane zero bytes, as four tables of its bytes (the update is linear).
using ShiftTables = std::array<std::array<std::uint32_t, 256>, 4>;

__attribute__((target("sse4.2"))) ShiftTables MakeShiftTables() {
    ShiftTables t{};
    static const std::uint8_t zeros[kLane] = {};
    for (int k = 0; k < 4; ++k)
        for (std::uint32_t b = 0; b < 256; ++b)
            t[k][b] = SerialWithInstruction(std::uint64_t{b} << (8 * k), zeros, kLane);
    return t;
}

std::uint32_t ShiftOverLane(const ShiftTables& t, std::uint32_t c) {
    return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
}

__attribute__((target("sse4.2"))) std::uint32_t
WithInstruction(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    static const ShiftTables shift = MakeShiftTables();
    while (n >= 3 * kLane) {
        std::uint64_t a = c, b = 0, d = 0;
        for (std::size_t i = 0; i < kLane; i += 8) {
            std::uint64_t wa, wb, wd;
            std::memcpy(&wa, p + i, 8);
            std::memcpy(&wb, p + kLane + i, 8);
            std::memcpy(&wd, p + 2 * kLane + i, 8);
            a = _mm_crc32_u64(a, wa);
            b = _mm_crc32_u64(b, wb);
            d = _mm_crc32_u64(d, wd);
        }
        const std::uint32_t ab =
            ShiftOverLane(shift, static_cast<std::uint32_t>(a)) ^ static_cast<std::uint32_t>(b);
        c = ShiftOverLane(shift, ab) ^ static_cast<std::uint32_t>(d);
        p += 3 * kLane;
        n -= 3 * kLane;
    }
    return SerialWithInstruction(c, p, n);
}

bool CpuHasCrcInstruction() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2) != 0;
}
#endif

// The product of two polynomials modulo the Castagnoli polynomial, both reflected like the
// register (the top bit is x^0).
std::uint32_t MultiplyModulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0 && a != 0; m >>= 1) {
        if (a & m) {
            product ^= b;
            a ^= m;
        }
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial for k = 0..63.
std::array<std::uint32_t, 64> MakePowers() {
    std::array<std::uint32_t, 64> powers{};
    std::uint32_t p = 1u << 30; // x^1
    for (auto& power : powers) {
        power = p;
        p = MultiplyModulo(p, p);
    }
    return powers;
}

} // namespace

std::uint32_t Crc32cCombine(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize) {
    static const std::array<std::uint32_t, 64> powers = MakePowers();
    // The first run's register moves on over 8 * secondSize bits of zeros: times x^(8n).
    std::uint32_t shift = 1u << 31; // x^0
    for (unsigned k = 3; secondSize != 0 && k < 64; ++k, secondSize >>= 1) {
        if (secondSize & 1) shift = MultiplyModulo(powers[k], shift);
    }
    return MultiplyModulo(shift, first) ^ second;
}

#ifdef REELKEEP_BENCH_BASELINE_WITHOUT_CHECKSUMS
// Only in the checksum benchmark's baseline build: every checksum is 0, which writers and
// readers agree on, so that build does everything but the checksums' work.
std::uint32_t Crc32c(std::uint32_t, const void*, std::size_t) {
    return 0;
}
#else
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const std::uint32_t c = ~crc;
#if defined(__x86_64__)
    static const bool instruction = CpuHasCrcInstruction();
    if (instruction) return ~WithInstruction(c, p, size);
#endif
    return ~SliceBy8(c, p, size);
}
#endif

} // namespace reelkeep
