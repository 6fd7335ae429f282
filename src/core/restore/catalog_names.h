#pragma once

#include "shell/text_arena.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reelkeep {

// The stored names of a catalog, each split into its directory part (kept once for all the
// names in that directory) and its leaf: twelve bytes and the leaf's bytes per name, where a
// list of whole paths would take a hundred.
class CatalogNames {
  public:
    using DirectoryId = std::uint32_t;

    // Room for `count` names.
    void Reserve(std::size_t count) { entries_.reserve(count); }
    // Throws std::length_error for a part over 65535 bytes.
    void Add(std::string_view name);
    // Sorted as whole names (byte order), each name once.
    void SortUnique();
    void clear();

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The whole name of entry i.
    std::string operator[](std::size_t i) const;
    // The directory part up to and including its last separator (empty when the name has
    // none), and the part behind it.
    std::string_view DirectoryOf(std::size_t i) const { return Directory(entries_[i].directory); }
    std::string_view LeafOf(std::size_t i) const { return leaves_.View(entries_[i].leaf); }
    DirectoryId DirectoryIdOf(std::size_t i) const { return entries_[i].directory; }
    std::size_t DirectoryCount() const { return directories_.size(); }
    std::string_view Directory(DirectoryId id) const { return leaves_.View(directories_[id]); }

    class const_iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;
        const_iterator(const CatalogNames* names, std::size_t at) : names_(names), at_(at) {}
        std::string operator*() const { return (*names_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

      private:
        const CatalogNames* names_;
        std::size_t at_;
    };
    using iterator = const_iterator;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, entries_.size()}; }

    friend bool operator==(const CatalogNames& names, const std::vector<std::string>& list);

  private:
    struct Entry {
        DirectoryId directory;
        TextArena::Ref leaf;
    };
    static_assert(sizeof(Entry) == 12);

    std::vector<Entry> entries_;
    std::vector<TextArena::Ref> directories_;
    std::unordered_map<std::string_view, DirectoryId> directoryIds_; // views into leaves_
    TextArena leaves_;                                               // leaves and directories
};

} // namespace reelkeep
