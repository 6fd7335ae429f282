#pragma once

#include "common/byte_units.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace reelkeep {

// The tape capacity log page of a SCSI tape drive (page code 31h): remaining and maximum
// capacity of the main and the alternate partition, in MiB.
inline constexpr std::uint8_t kTapeCapacityPage = 0x31;
inline constexpr std::int64_t kCapacityUnit = kMebibyte;

struct TapeCapacity {
    std::int64_t MainRemainingMiB = 0;
    std::int64_t AlternateRemainingMiB = 0;
    std::int64_t MainMaximumMiB = 0;
    std::int64_t AlternateMaximumMiB = 0;
};

// The 10-byte LOG SENSE command that asks for the current cumulative values of `page`.
std::array<std::uint8_t, 10> LogSenseCommand(std::uint8_t page, std::uint16_t allocationLength);

// The capacities in a drive's answer of `size` bytes to LOG SENSE of page 31h. Nothing, with
// `problem` saying why, when the answer is another page, too short, or lacks the main
// partition's remaining or maximum capacity.
std::optional<TapeCapacity> ParseTapeCapacityPage(const std::uint8_t* data, std::size_t size,
                                                  std::string& problem);

} // namespace reelkeep
