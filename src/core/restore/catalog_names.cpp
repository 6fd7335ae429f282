#include "restore/catalog_names.h"

#include "restore/stored_path.h"

#include <algorithm>
#include <cstring>

namespace reelkeep {
namespace {

// Byte order of the joined texts a1+a2 and b1+b2, without joining them.
int CompareJoined(std::string_view a1, std::string_view a2, std::string_view b1,
                  std::string_view b2) {
    std::string_view a[2] = {a1, a2};
    std::string_view b[2] = {b1, b2};
    int ia = 0;
    int ib = 0;
    for (;;) {
        while (ia < 2 && a[ia].empty())
            ++ia;
        while (ib < 2 && b[ib].empty())
            ++ib;
        if (ia == 2 || ib == 2) return (ia == 2 ? 0 : 1) - (ib == 2 ? 0 : 1);
        const std::size_t n = std::min(a[ia].size(), b[ib].size());
        if (const int c = std::memcmp(a[ia].data(), b[ib].data(), n); c != 0) return c;
        a[ia].remove_prefix(n);
        b[ib].remove_prefix(n);
    }
}

} // namespace

void CatalogNames::Add(std::string_view name) {
    const auto cut = name.rfind(SeparatorOf(name));
    const std::string_view directory =
        cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1);
    const std::string_view leaf =
        cut == std::string_view::npos ? name : name.substr(cut + 1);

    // Names come directory by directory, so the last directory is the likely one.
    DirectoryId id;
    if (!entries_.empty() && Directory(entries_.back().directory) == directory) {
        id = entries_.back().directory;
    } else if (auto it = directoryIds_.find(directory); it != directoryIds_.end()) {
        id = it->second;
    } else {
        const TextArena::Ref ref = leaves_.Add(directory);
        id = static_cast<DirectoryId>(directories_.size());
        directories_.push_back(ref);
        directoryIds_.emplace(leaves_.View(ref), id);
    }
    entries_.push_back({id, leaves_.Add(leaf)});
}

void CatalogNames::SortUnique() {
    auto compare = [this](const Entry& a, const Entry& b) {
        if (a.directory == b.directory)
            return leaves_.View(a.leaf).compare(leaves_.View(b.leaf));
        return CompareJoined(Directory(a.directory), leaves_.View(a.leaf), Directory(b.directory),
                             leaves_.View(b.leaf));
    };
    std::sort(entries_.begin(), entries_.end(),
              [&](const Entry& a, const Entry& b) { return compare(a, b) < 0; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [&](const Entry& a, const Entry& b) { return compare(a, b) == 0; }),
                   entries_.end());
    entries_.shrink_to_fit();
}

void CatalogNames::clear() { *this = CatalogNames(); }

std::string CatalogNames::operator[](std::size_t i) const {
    std::string name(DirectoryOf(i));
    name += LeafOf(i);
    return name;
}

bool operator==(const CatalogNames& names, const std::vector<std::string>& list) {
    if (names.size() != list.size()) return false;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (names[i] != list[i]) return false;
    return true;
}

} // namespace reelkeep
