#pragma once

#include <cstdint>

namespace reelkeep {

// A megabyte as the program counts and shows it ("MB"): 1,048,576 bytes.
inline constexpr std::int64_t kMebibyte = 1'048'576;

} // namespace reelkeep
