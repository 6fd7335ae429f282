/*
 * Turns names stored on tape into relative paths with "/" between their parts. PlaceOfStoredName
 * does the splitting and renaming; RelativeStoredPath and DiskPathOf reshape its result and pass a
 * refusal on.
 */
#include "restore/stored_path.h"

#include "common/holdable_name.h"

#include <cctype>
#include <utility>

namespace reelkeep {

bool IsWindowsName(std::string_view name) {
    // The cast is needed because isalpha is undefined for negative char values.
    return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) &&
           name[1] == ':' && name[2] == '\\';
}

char SeparatorOf(std::string_view name) {
    return IsWindowsName(name) ? '\\' : '/';
}

std::optional<StoredPlace> PlaceOfStoredName(const std::string& name) {
    // C file calls would end the path at the zero byte and reach another file.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    StoredPlace place;
    // Windows takes "/" as a separator too, so a name from there is split at both.
    const char* separators = "/";
    std::size_t start = 0;
    if (IsWindowsName(name)) {
        place.relative = name.substr(0, 1); // the drive letter becomes a top directory
        separators = "\\/";
        // Skips "c:"; the backslash at index 2 then yields an empty part, which is dropped.
        start = 2;
    }
    std::size_t at = start;
    while (at <= name.size()) {
        std::size_t end = name.find_first_of(separators, at);
        // The last part runs to the end; at then becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = name.size();
        const std::string_view part(name.data() + at, end - at);
        if (!part.empty()) {
            const std::string holdable = HoldableFileName(part);
            place.renamed = place.renamed || holdable != part;
            if (!place.relative.empty()) place.relative += '/';
            place.relative += holdable;
        }
        at = end + 1;
    }
    // "/" and "" end here, while "c:\" still gives "c".
    if (place.relative.empty()) return std::nullopt;
    return place;
}

std::optional<std::string> RelativeStoredPath(const std::string& name) {
    auto place = PlaceOfStoredName(name);
    if (!place) return std::nullopt;
    return std::move(place->relative);
}

std::optional<std::string> DiskPathOf(const std::string& name) {
    auto relative = RelativeStoredPath(name);
    if (!relative) return std::nullopt;
    return "/" + *relative;
}

} // namespace reelkeep
