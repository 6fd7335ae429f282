/*
 * Stores paths as a shared directory part plus a leaf and compares them without building the full
 * string. Add looks up or creates the directory, then appends an entry whose index is the id. The
 * bytes lie in texts_, and the keys of directoryIds_ are views into it.
 */
#include "shell/stored_names.h"

#include <algorithm>
#include <cstring>

namespace reelkeep {

int StoredNames::CompareJoined(std::string_view a1, std::string_view a2, std::string_view b1,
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
        // One side has run out: 0 when both ended together, otherwise the shorter text sorts
        // first, so "ab" against "abc" gives -1.
        if (ia == 2 || ib == 2) return (ia == 2 ? 0 : 1) - (ib == 2 ? 0 : 1);
        const std::size_t n = std::min(a[ia].size(), b[ib].size());
        if (const int c = std::memcmp(a[ia].data(), b[ib].data(), n); c != 0) return c;
        a[ia].remove_prefix(n);
        b[ib].remove_prefix(n);
    }
}

StoredNames::Id StoredNames::Add(std::string_view directory, std::string_view leaf) {
    // Names come directory by directory, so the last directory is the likely one.
    DirectoryId id;
    if (!entries_.empty() && Directory(entries_.back().directory) == directory) {
        id = entries_.back().directory;
    } else if (auto it = directoryIds_.find(directory); it != directoryIds_.end()) {
        id = it->second;
    } else {
        const TextArena::Ref ref = texts_.Add(directory);
        id = static_cast<DirectoryId>(directories_.size());
        directories_.push_back(ref);
        // The key must view the arena's copy, since the caller's `directory` may be gone after the
        // call.
        directoryIds_.emplace(texts_.View(ref), id);
    }
    entries_.push_back({id, texts_.Add(leaf)});
    return static_cast<Id>(entries_.size() - 1);
}

std::string StoredNames::Name(Id id) const {
    std::string name(DirectoryOf(id));
    name += LeafOf(id);
    return name;
}

int StoredNames::Compare(Id a, Id b) const {
    // A directory text has one id, so equal ids mean equal prefixes and the leaves decide.
    if (entries_[a].directory == entries_[b].directory) return LeafOf(a).compare(LeafOf(b));
    return CompareJoined(DirectoryOf(a), LeafOf(a), DirectoryOf(b), LeafOf(b));
}

int StoredNames::Compare(Id a, std::string_view name) const {
    return CompareJoined(DirectoryOf(a), LeafOf(a), name, {});
}

} // namespace reelkeep
