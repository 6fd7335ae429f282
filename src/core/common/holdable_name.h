#pragma once

#include <string>
#include <string_view>

namespace reelkeep {

// The longest name of one directory entry Linux file systems hold, in bytes.
inline constexpr std::size_t kLongestFileName = 255;

// A name for one directory entry that a Linux file system holds, for one component of a stored
// path: the component itself when it can stand as it is; "." and ".." (which would name
// another directory) with their dots written as "%2E"; a component longer than 255 bytes cut
// on a character boundary and marked with "~" and eight hex digits of a checksum of the whole
// component, its extension kept, so two long names that differ only in their tails stay apart.
// Empty for an empty component.
std::string HoldableFileName(std::string_view component);

} // namespace reelkeep
