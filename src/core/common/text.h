#pragma once

#include <string>

namespace reelkeep {

// Lowers only the letters A to Z; every other byte (UTF-8 included) stays as it is.
inline std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A text for one line of a terminal or the protocol: control bytes (a newline, ESC, DEL)
// become "\xNN", so a name read from tape can neither split a line nor steer a terminal. A tab
// does neither and stays, as the program's own column layouts use it.
inline std::string EscapeControls(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte != 0x7F) || c == '\t') {
            out += c;
            continue;
        }
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

} // namespace reelkeep
