/*
 * Collects stored names in a shared store and keeps a sorted list of their ids beside it. Add
 * fills only the store; size, indexing and iteration follow the list, which changes when
 * SortUnique or clear runs. Part records go in like other names and are folded into one file name
 * by the sort.
 */
#include "restore/catalog_names.h"

#include "restore/stored_path.h"
#include "tape/record_parts.h"

#include <algorithm>
#include <numeric>

namespace reelkeep {

// Cut at the name's own separator, unlike FilePartOfName: the restore tree's folders follow it.
StoredNames::Id CatalogNames::Add(std::string_view name) {
    // The separator stays with the directory, so joining the halves gives the name back: with / as
    // separator, a/b/c becomes a/b/ and c.
    const auto cut = name.rfind(SeparatorOf(name));
    if (cut == std::string_view::npos) return store_->Add({}, name);
    return store_->Add(name.substr(0, cut + 1), name.substr(cut + 1));
}

std::string_view CatalogNames::FileLeafOf(StoredNames::Id id) const {
    const std::string_view leaf = store_->LeafOf(id);
    const auto part = PartOfName(leaf);
    return part ? part->fileName : leaf;
}

void CatalogNames::SortUnique() {
    // Starts again from every id in the store, which takes in names added since an earlier call.
    sorted_.resize(store_->size());
    std::iota(sorted_.begin(), sorted_.end(), StoredNames::Id{0});
    const StoredNames& store = *store_;
    // Parts after the first stand for nothing of their own.
    bool parts = false;
    sorted_.erase(std::remove_if(sorted_.begin(), sorted_.end(),
                                 [&](StoredNames::Id id) {
                                     const auto part = PartOfName(store.LeafOf(id));
                                     parts = parts || part.has_value();
                                     return part && part->number != 1;
                                 }),
                  sorted_.end());
    const auto compare = [&](StoredNames::Id a, StoredNames::Id b) {
        // Once parts are present the suffix must stay out of the comparison, or a file stored both
        // whole and in parts would be listed twice.
        if (!parts) return store.Compare(a, b);
        return StoredNames::CompareJoined(store.DirectoryOf(a), FileLeafOf(a), store.DirectoryOf(b),
                                          FileLeafOf(b));
    };
    std::sort(sorted_.begin(), sorted_.end(), [&](auto a, auto b) { return compare(a, b) < 0; });
    sorted_.erase(std::unique(sorted_.begin(), sorted_.end(),
                              [&](auto a, auto b) { return compare(a, b) == 0; }),
                  sorted_.end());
    sorted_.shrink_to_fit();
}

void CatalogNames::clear() {
    // A new store, not an emptied one, so holders of the old pointer keep their names and ids.
    store_ = std::make_shared<StoredNames>();
    sorted_.clear();
}

bool operator==(const CatalogNames& names, const std::vector<std::string>& list) {
    if (names.size() != list.size()) return false;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (names[i] != list[i]) return false;
    return true;
}

} // namespace reelkeep
