#pragma once

#include "shell/text_arena.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reelkeep {

// Stored names (full paths) held compactly: each split into a directory part, kept once for
// all the names in that directory, and a leaf. Twelve bytes and the leaf's bytes per name,
// where a list of strings takes about a hundred.
class StoredNames {
  public:
    using Id = std::uint32_t;
    using DirectoryId = std::uint32_t;

    void Reserve(std::size_t count) { entries_.reserve(count); }
    // Adds the name `directory` + `leaf`; gives its id (ids count from 0 in adding order).
    // Throws std::length_error for a part over 65535 bytes.
    Id Add(std::string_view directory, std::string_view leaf);

    std::size_t size() const { return entries_.size(); }
    std::string Name(Id id) const;
    std::string_view DirectoryOf(Id id) const { return Directory(entries_[id].directory); }
    std::string_view LeafOf(Id id) const { return texts_.View(entries_[id].leaf); }
    DirectoryId DirectoryIdOf(Id id) const { return entries_[id].directory; }
    std::size_t DirectoryCount() const { return directories_.size(); }
    std::string_view Directory(DirectoryId id) const { return texts_.View(directories_[id]); }
    // Byte order of the whole names, as std::string compares them.
    int Compare(Id a, Id b) const;
    int Compare(Id a, std::string_view name) const;
    // Byte order of the joined texts a1+a2 and b1+b2, without joining them.
    static int CompareJoined(std::string_view a1, std::string_view a2, std::string_view b1,
                             std::string_view b2);

  private:
    struct Entry {
        DirectoryId directory;
        TextArena::Ref leaf;
    };
    static_assert(sizeof(Entry) == 12);

    std::vector<Entry> entries_;
    std::vector<TextArena::Ref> directories_;
    std::unordered_map<std::string_view, DirectoryId> directoryIds_; // views into texts_
    TextArena texts_;                                                // leaves and directories
};

} // namespace reelkeep
