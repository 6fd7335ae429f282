/*
 * Reads the small text files and directories through which the kernel describes devices, and
 * decodes the notations found in them. Failures come back as empty results or false rather than as
 * exceptions from unreadable files, so callers can probe paths that may not exist.
 */
#include "disk/sysfs_files.h"

#include "common/text_file.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sstream>
#include <sys/sysmacros.h>

namespace reelkeep {

std::string FirstLineOf(const std::string& path) {
    if (!FileExists(path)) return {};
    std::string text;
    try {
        const auto lines = ReadTextLines(path);
        if (!lines.empty()) text = lines.front();
    } catch (const std::exception&) {
        return {};
    }
    // The cast matters because isspace is undefined for negative char values.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

bool ParseDeviceNumber(const std::string& text, dev_t& device) {
    unsigned major = 0;
    unsigned minor = 0;
    char colon = 0;
    std::istringstream in(text);
    // The device is left untouched on failure; text after the minor number is ignored.
    if (!(in >> major >> colon >> minor) || colon != ':') return false;
    device = makedev(major, minor);
    return true;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(d);
    }
    // The order is by bytes, so "sda10" comes before "sda2".
    std::sort(names.begin(), names.end());
    return names;
}

std::string UnescapeOctal(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t k) {
            return k < field.size() && field[k] >= '0' && field[k] <= '7';
        };
        // "\040" becomes a space (octal 40 is 32). A backslash without three octal digits after it
        // is copied as it stands.
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

} // namespace reelkeep
