#pragma once

#include "shell/stored_names.h"

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

// The stored names of a loaded catalog, sorted (byte order) and each once. The names
// themselves live in a StoredNames shared with the positions a restore seeks by, so each is
// held once however many lists need it.
class CatalogNames {
  public:
    using DirectoryId = StoredNames::DirectoryId;

    CatalogNames() : store_(std::make_shared<StoredNames>()) {}

    void Reserve(std::size_t count) { store_->Reserve(count); }
    // Adds a name, split at its last separator (see SeparatorOf); gives its id in the store.
    // Throws std::length_error for a part over 65535 bytes.
    StoredNames::Id Add(std::string_view name);
    // Sorts the names added so far and drops repeated ones. A file stored as part records is
    // one name, its own: its first part's name without the part suffix; the other parts' go.
    void SortUnique();
    void clear();

    const std::shared_ptr<StoredNames>& Store() const { return store_; }

    std::size_t size() const { return sorted_.size(); }
    bool empty() const { return sorted_.empty(); }
    // The i-th name in sorted order.
    std::string operator[](std::size_t i) const {
        std::string name(DirectoryOf(i));
        name += LeafOf(i);
        return name;
    }
    std::string_view DirectoryOf(std::size_t i) const { return store_->DirectoryOf(sorted_[i]); }
    std::string_view LeafOf(std::size_t i) const { return FileLeafOf(sorted_[i]); }
    DirectoryId DirectoryIdOf(std::size_t i) const { return store_->DirectoryIdOf(sorted_[i]); }
    std::size_t DirectoryCount() const { return store_->DirectoryCount(); }
    std::string_view Directory(DirectoryId id) const { return store_->Directory(id); }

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
    const_iterator end() const { return {this, sorted_.size()}; }

    friend bool operator==(const CatalogNames& names, const std::vector<std::string>& list);

  private:
    // A stored leaf, without the part suffix of a first part.
    std::string_view FileLeafOf(StoredNames::Id id) const;

    std::shared_ptr<StoredNames> store_;
    std::vector<StoredNames::Id> sorted_;
};

} // namespace reelkeep
