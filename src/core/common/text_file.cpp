/*
 * Moves whole text files to and from lists of lines, in binary mode so that line ends are handled
 * here alone. A read loads the full content before splitting it.
 */
#include "common/text_file.h"

#include "common/errors.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace reelkeep {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t stop = end;
        // Drops one CR at most. The check against `start` keeps a text that begins with LF from
        // being indexed before its first byte.
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text, start, stop - start);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ReadTextLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RunError("Cannot open file " + path + ": " + SystemErrorText(errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw RunError("Cannot read file " + path);
    return SplitLines(content.str());
}

void WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw RunError("Cannot create file " + path + ": " + SystemErrorText(errno));
    for (const auto& line : lines) out << line << '\n';
    // Closing flushes what is still buffered, so a full disk shows in the test below instead of
    // going unnoticed in the destructor.
    out.close();
    if (!out) throw RunError("Cannot write file " + path);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace reelkeep
