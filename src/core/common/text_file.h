#pragma once

#include <string>
#include <vector>

namespace reelkeep {

// Reads a text file as lines; LF and CR LF line ends are both accepted. Throws RunError when
// the file cannot be read.
std::vector<std::string> ReadTextLines(const std::string& path);

// Writes lines ended by LF, replacing the file. Throws RunError when it cannot be written.
void WriteTextLines(const std::string& path, const std::vector<std::string>& lines);

// Splits text into lines at LF or CR LF; a final line end does not start another line.
std::vector<std::string> SplitLines(const std::string& text);

bool FileExists(const std::string& path);

} // namespace reelkeep
