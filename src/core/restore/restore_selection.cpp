/*
 * Turns typed restore texts into list entries by comparing them with the stored names. Each text
 * is tried as a pattern, then literally as a stored name or directory prefix, and last as a path
 * made absolute from the current directory. A text that selects nothing still yields an entry.
 */
#include "restore/restore_selection.h"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>

namespace reelkeep {
namespace {

// `typed` as an absolute, lexically normal path; a trailing / stays.
std::string AbsolutePath(const std::string& typed, const std::string& currentDirectory) {
    std::filesystem::path path(typed);
    if (path.is_relative()) path = std::filesystem::path(currentDirectory) / path;
    std::string normal = path.lexically_normal().string();
    const bool directory = typed.ends_with("/") || typed.ends_with("/.") || typed == ".";
    if (directory && !normal.ends_with("/")) normal += '/';
    // "dir/." and "dir/.." normalise to a trailing slash; a file keeps none.
    if (!directory && normal.size() > 1 && normal.ends_with("/") &&
        !(typed.ends_with("..") || typed.ends_with("/")))
        normal.pop_back();
    return normal;
}

} // namespace

bool IsRestorePattern(const std::string& typed) {
    return typed.find_first_of("*?[") != std::string::npos;
}

// Only an absolute path ending in / without pattern characters is an entry already. "/data" still
// needs the names, since it may be a file or a directory.
bool NeedsStoredNames(const std::string& typed) {
    return !typed.starts_with("/") || !typed.ends_with("/") || IsRestorePattern(typed);
}

bool MatchesRestorePattern(const std::string& pattern, const std::string& stored) {
    if (pattern.starts_with("/")) return ::fnmatch(pattern.c_str(), stored.c_str(), 0) == 0;
    return ::fnmatch(("*/" + pattern).c_str(), stored.c_str(), 0) == 0;
}

std::vector<std::string> ExpandRestoreEntries(const std::vector<std::string>& typed,
                                              const std::vector<std::string>& stored,
                                              const std::string& currentDirectory,
                                              std::vector<std::string>* unmatched) {
    std::vector<std::string> entries;
    for (const std::string& text : typed) {
        if (text.empty()) continue;
        if (IsRestorePattern(text)) {
            const std::size_t before = entries.size();
            for (const std::string& name : stored)
                if (MatchesRestorePattern(text, name)) entries.push_back(name);
            if (entries.size() == before) {
                if (unmatched != nullptr) unmatched->push_back(text);
                entries.push_back(text);
            }
            continue;
        }
        // A stored name as it is (names from tapes written on Windows: "c:\\data\\").
        const bool directoryText = text.ends_with("/") || text.ends_with("\\");
        // This has to precede AbsolutePath, which would put "c:\data\" behind the current
        // directory. Prefixes count only for texts ending in a separator, so "c:\dat" does not
        // select "c:\data\a.txt".
        if (std::any_of(stored.begin(), stored.end(), [&](const std::string& name) {
                return name == text || (directoryText && name.starts_with(text));
            })) {
            entries.push_back(text);
            continue;
        }
        std::string path = AbsolutePath(text, currentDirectory);
        // The closing slash keeps "/data" from claiming "/database/x".
        std::string directory = path.ends_with("/") ? path : path + "/";
        bool file = false;
        bool below = false;
        for (const std::string& name : stored) {
            if (name == path) file = true;
            if (name.starts_with(directory)) below = true;
            if (file || below) break;
        }
        if (file) {
            entries.push_back(path);
        } else if (below) {
            entries.push_back(directory);
        } else {
            if (unmatched != nullptr) unmatched->push_back(text);
            entries.push_back(path);
        }
    }
    return entries;
}

} // namespace reelkeep
