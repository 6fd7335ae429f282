#pragma once

#include "shell/stored_names.h"
#include "tape/record_end_list.h"
#include "tape/tape_position.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

// One stored record of a tape set as its catalog lists it: the name and the stream position
// right behind its data (block numbers restart on every tape).
struct StoredRecordEnd {
    std::string Name;
    TTapePosition End;
};

// The records of a loaded catalog in tape order. The names stay in a StoredNames (shared with
// the loaded catalog's name list), so a record costs its position and an id.
class StoredRecordEnds final : public RecordEndList {
  public:
    // A record whose position can be changed in place.
    struct Ref {
        std::string Name;
        TTapePosition& End;
    };

    StoredRecordEnds() : own_(std::make_shared<StoredNames>()), names_(own_) {}
    // Records whose names are (or will be) in `names`.
    explicit StoredRecordEnds(std::shared_ptr<const StoredNames> names)
        : names_(std::move(names)) {}

    // A record whose name is already in the shared names.
    void Add(StoredNames::Id name, const TTapePosition& end);
    // A record with a name of its own (kept in names of this list's own).
    void push_back(const StoredRecordEnd& record);

    // Room for `count` records (and their names, when the list keeps its own).
    void Reserve(std::size_t count);

    std::size_t size() const override { return ids_.size(); }
    void clear();

    StoredRecordEnd operator[](std::size_t i) const { return {names_->Name(ids_[i]), ends_[i]}; }
    Ref operator[](std::size_t i) { return {names_->Name(ids_[i]), ends_[i]}; }
    StoredRecordEnd back() const { return (*this)[size() - 1]; }
    std::string NameOf(std::size_t i) const override { return names_->Name(ids_[i]); }
    TTapePosition EndOf(std::size_t i) const override { return ends_[i]; }
    int CompareName(std::size_t a, std::string_view name) const override {
        return names_->Compare(ids_[a], name);
    }
    // Byte order of the names of records a and b.
    int CompareNames(std::size_t a, std::size_t b) const {
        return names_->Compare(ids_[a], ids_[b]);
    }

    class const_iterator {
      public:
        const_iterator(const StoredRecordEnds* list, std::size_t at) : list_(list), at_(at) {}
        StoredRecordEnd operator*() const { return (*list_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

      private:
        const StoredRecordEnds* list_;
        std::size_t at_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

  private:
    std::shared_ptr<StoredNames> own_; // names added through push_back; null while shared
    std::shared_ptr<const StoredNames> names_;
    std::vector<StoredNames::Id> ids_;
    std::vector<TTapePosition> ends_;
};

} // namespace reelkeep
