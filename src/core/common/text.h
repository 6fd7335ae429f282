#pragma once

#include <string>

namespace reelkeep {

// Lowers only the letters A to Z; every other byte (UTF-8 included) stays as it is.
inline std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace reelkeep
