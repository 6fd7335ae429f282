#include "tape/stored_record_ends.h"

namespace reelkeep {
namespace {

// Cut as FilePartOfName cuts: only shared directory texts depend on it, never the name.
StoredNames::Id AddName(StoredNames& names, std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    if (cut == std::string_view::npos) return names.Add({}, name);
    return names.Add(name.substr(0, cut + 1), name.substr(cut + 1));
}

} // namespace

void StoredRecordEnds::Add(StoredNames::Id name, const TTapePosition& end) {
    ids_.push_back(name);
    ends_.push_back(end);
}

void StoredRecordEnds::push_back(const StoredRecordEnd& record) {
    if (!own_) {
        // From here on the names are this list's own: the shared ones are copied over.
        own_ = std::make_shared<StoredNames>();
        for (auto& id : ids_)
            id = AddName(*own_, names_->Name(id));
        names_ = own_;
    }
    ids_.push_back(AddName(*own_, record.Name));
    ends_.push_back(record.End);
}

void StoredRecordEnds::Reserve(std::size_t count) {
    ids_.reserve(count);
    ends_.reserve(count);
    if (own_) own_->Reserve(count);
}

void StoredRecordEnds::clear() {
    own_ = std::make_shared<StoredNames>();
    names_ = own_;
    ids_.clear();
    ends_.clear();
}

} // namespace reelkeep
