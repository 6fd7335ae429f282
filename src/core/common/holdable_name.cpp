#include "common/holdable_name.h"

#include "common/crc32c.h"

#include <cstdio>

namespace reelkeep {
namespace {

// An extension longer than this is no extension worth keeping whole.
constexpr std::size_t kLongestKeptExtension = 16;

// The length of the longest prefix of `text` of at most `limit` bytes that ends on a UTF-8
// character boundary.
std::size_t CharacterBoundary(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

} // namespace

std::string HoldableFileName(std::string_view component) {
    if (component == "." || component == "..") {
        std::string escaped;
        for (std::size_t i = 0; i < component.size(); ++i)
            escaped += "%2E";
        return escaped;
    }
    if (component.size() <= kLongestFileName) return std::string(component);

    char mark[16];
    std::snprintf(
        mark, sizeof mark, "~%08x",
        Crc32c(0, reinterpret_cast<const std::uint8_t*>(component.data()), component.size()));
    std::string_view extension;
    if (const auto dot = component.rfind('.');
        dot != std::string_view::npos && dot > 0 && component.size() - dot <= kLongestKeptExtension)
        extension = component.substr(dot);
    const std::size_t room = kLongestFileName - extension.size() - std::string_view(mark).size();
    std::string shortened(component.substr(0, CharacterBoundary(component, room)));
    shortened += mark;
    shortened += extension;
    return shortened;
}

} // namespace reelkeep
