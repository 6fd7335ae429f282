/*
 * Builds the SCSI command that requests a log page and decodes the tape capacity answer into a
 * TapeCapacity. The parser first checks the page header, then walks the parameters that follow it,
 * collecting values by parameter code, and judges them only after the walk. Nothing is kept
 * between calls; a rejected answer yields no value and a reason in `problem`.
 */
#include "tape/tape_capacity_page.h"

#include <algorithm>

namespace reelkeep {
namespace {

constexpr std::uint8_t kLogSenseOperation = 0x4D;
// Page control 01b in the top bits of byte 2: the current cumulative values.
constexpr std::uint8_t kCurrentCumulativeValues = 0x40;
constexpr std::size_t kPageHeaderSize = 4;
constexpr std::size_t kParameterHeaderSize = 4;
constexpr std::uint64_t kLargestCapacityMiB = std::uint64_t{1} << 43;

// Folds in the most significant byte first, so 01 02 gives 258. Callers pass at most 8 bytes; more
// would shift the leading ones out.
std::uint64_t BigEndian(const std::uint8_t* in, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = (value << 8) | in[i];
    return value;
}

} // namespace

// For page 31h byte 2 becomes 0x40 | 0x31 = 0x71.
std::array<std::uint8_t, 10> LogSenseCommand(std::uint8_t page, std::uint16_t allocationLength) {
    return {kLogSenseOperation,
            0,
            static_cast<std::uint8_t>(kCurrentCumulativeValues | (page & 0x3F)),
            0,
            0,
            0,
            0,
            static_cast<std::uint8_t>(allocationLength >> 8),
            static_cast<std::uint8_t>(allocationLength & 0xFF),
            0};
}

std::optional<TapeCapacity> ParseTapeCapacityPage(const std::uint8_t* data, std::size_t size,
                                                  std::string& problem) {
    if (size < kPageHeaderSize) {
        problem = "the drive's answer to the capacity query is too short";
        return std::nullopt;
    }
    if ((data[0] & 0x3F) != kTapeCapacityPage) {
        problem = "the drive does not report the tape capacity page";
        return std::nullopt;
    }
    // A page longer than the answer was cut by the drive or the transfer: only whole
    // parameters count.
    const std::size_t end =
        std::min(size, kPageHeaderSize + static_cast<std::size_t>(BigEndian(data + 2, 2)));
    // Indexed by parameter code, so slot 0 stays empty; a repeated code overwrites the earlier
    // value.
    std::optional<std::int64_t> values[5];
    for (std::size_t at = kPageHeaderSize; at + kParameterHeaderSize <= end;) {
        const auto code = static_cast<unsigned>(BigEndian(data + at, 2));
        const std::size_t length = data[at + 3];
        const std::size_t value = at + kParameterHeaderSize;
        if (value + length > end) break;
        // Unknown codes are skipped; a value whose bytes would not fit a 64-bit byte count is
        // no capacity.
        if (code >= 1 && code <= 4 && length >= 1 && length <= 8) {
            // Compared while unsigned, so a value with its top bit set is dropped instead of
            // turning negative.
            const std::uint64_t mib = BigEndian(data + value, length);
            if (mib <= kLargestCapacityMiB) values[code] = static_cast<std::int64_t>(mib);
        }
        // Moves at least the four header bytes, so a zero-length parameter cannot stall the loop.
        at = value + length;
    }
    if (!values[1] || !values[3]) {
        problem = "the drive's capacity page lacks the capacity of the main partition";
        return std::nullopt;
    }
    // Only the maximum must be above zero: a remaining capacity of 0 is a valid answer.
    if (*values[3] <= 0) {
        problem = "the drive reports no capacity for this tape";
        return std::nullopt;
    }
    TapeCapacity capacity;
    capacity.MainRemainingMiB = *values[1];
    capacity.AlternateRemainingMiB = values[2].value_or(0);
    capacity.MainMaximumMiB = *values[3];
    capacity.AlternateMaximumMiB = values[4].value_or(0);
    return capacity;
}

} // namespace reelkeep
