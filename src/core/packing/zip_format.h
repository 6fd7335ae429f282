#pragma once

#include <cstddef>
#include <cstdint>

namespace reelkeep::zip_format {

// The records of a zip archive as the packer writes them and the unpacker reads them.
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::size_t kLocalFixed = 30;
inline constexpr std::size_t kCentralFixed = 46;
inline constexpr std::size_t kEndRecord = 22;
// The "made by" system of an entry whose external attributes hold a Unix mode.
inline constexpr std::uint8_t kUnixSystem = 3;

} // namespace reelkeep::zip_format
