#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelkeep {

// Names on tape are full paths as the backup addressed them: "/data/a.txt" from this
// program, "c:\data\a.txt" from tapes written on Windows.

// "c:\..." : a drive letter, a colon and a backslash.
bool IsWindowsName(std::string_view name);
// The separator of a name's directories: "\" for Windows names, "/" otherwise.
char SeparatorOf(std::string_view name);

// Where a stored name goes below the top of a file system.
struct StoredPlace {
    std::string relative; // with "/" between its directories
    // A component could not stand as it is ("." or "..", longer than a file system holds) and
    // was given a name that says so (HoldableFileName).
    bool renamed = false;
};

// The path below the top of the file system: "/data/a.txt" -> "data/a.txt",
// "c:\data\a.txt" -> "c/data/a.txt"; empty components (a doubled separator) vanish, and a
// component no file system entry can be named ("..", ".", over 255 bytes) is renamed, so no
// name climbs out of wherever it is restored. Nothing for a name with no component or with a
// zero byte.
std::optional<StoredPlace> PlaceOfStoredName(const std::string& name);
// The same, its relative path only.
std::optional<std::string> RelativeStoredPath(const std::string& name);

// Where a stored file lies on this system: "/" followed by its relative path.
std::optional<std::string> DiskPathOf(const std::string& name);

} // namespace reelkeep
