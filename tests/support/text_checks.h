#pragma once

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace reelkeep::test {

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// True when one of `lines` is `line` as a whole.
inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// True when one of `lines` holds `part` somewhere.
inline bool AnyLineMentions(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// How often `part` occurs in `text`, overlapping occurrences counted.
inline std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The lines of a text.
inline std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// The last `n` lines (all of them when there are fewer).
inline std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t n) {
    return {lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end()};
}

// A path in single quotes for a shell command line.
inline std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// `size` bytes of counting numbers, each followed by `separator`: a cut anywhere shows where.
inline std::string Numbered(std::size_t size, char separator = ',') {
    std::string data;
    while (data.size() < size)
        data += std::to_string(data.size()) + separator;
    data.resize(size);
    return data;
}

} // namespace reelkeep::test
