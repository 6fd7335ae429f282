#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace reelkeep {

// The first line of a small kernel file without trailing blanks; empty when it cannot be read.
std::string FirstLineOf(const std::string& path);

// "8:1" as a device number.
bool ParseDeviceNumber(const std::string& text, dev_t& device);

// The names in a directory, without hidden ones, in name order; none when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& dir);

// Mount tables escape blanks and a few other bytes as a backslash and three octal digits.
std::string UnescapeOctal(const std::string& field);

} // namespace reelkeep
