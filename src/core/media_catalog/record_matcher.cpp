/*
 * Pairs the records of a running backup with the stored files of its list and turns the pairs into
 * the run's tree. Two arrays mirror each other, from file to record and from record to file, and a
 * change to one needs the matching change to the other. Follow sets the starting position,
 * Recorded then extends the stand record by record, and Dropped takes records off the end again.
 * Tree reads the finished pairs and falls back to base files where a file has no record.
 */
#include "media_catalog/record_matcher.h"

#include <algorithm>
#include <functional>
#include <string>

namespace reelkeep {
namespace {

// How far ahead of the last match a record's file is looked for: files not saved lie between.
constexpr std::size_t kLookAhead = 64;

std::size_t HashOf(std::string_view path) { return std::hash<std::string_view>()(path); }

} // namespace

void RecordMatcher::Listed(const BaseFile* base) {
    recordOfFile_.push_back(kNone);
    // The index is taken from the list's current end, so this has to be called once after each
    // file is appended; a skipped or late call would shift the entries of later files.
    const auto file = static_cast<std::uint32_t>(list_.files.size() - 1);
    // A full run keeps nothing from a base: it needs no room for one.
    if (base && !withBases_) {
        // Files listed before the first one with a base get null entries, so positions keep
        // matching the list: if file 2 is the first with a base, two nulls go in ahead of it.
        baseOf_.assign(file, nullptr);
        withBases_ = true;
    }
    if (withBases_) baseOf_.push_back(base);
    if (indexed_ && list_.files[file].stored) byPath_.emplace(HashOf(list_.files[file].path), file);
}

void RecordMatcher::Follow(TapeStand before) {
    before_ = before;
    stand_ = before;
}

bool RecordMatcher::Recorded(std::uint64_t index, std::string_view name,
                             const TTapePosition& end) {
    // With 8 records known, index 5 drops records 7, 6 and 5 and is then taken as new, while index
    // 9 is refused and changes nothing.
    if (index < starts_.size()) Dropped(index); // the work file began again
    if (index != starts_.size()) return false;
    const auto record = static_cast<std::uint32_t>(starts_.size());
    const RecordStart start = StartAt(stand_);
    starts_.push_back({start.block, start.tape, end.Reserved});
    stand_ = StandAfter(stand_, end.BlockNumber);
    fileOfRecord_.push_back(kNone);
    const std::uint32_t file = FileOf(name);
    if (file != kNone) Link(file, record);
    return true;
}

void RecordMatcher::Dropped(std::uint64_t index) {
    if (index >= starts_.size()) return;
    // The stand must be read before the loop pops the entry that holds it.
    stand_ = index == 0 ? before_ : TapeStand{starts_[index].tape, starts_[index].block};
    while (starts_.size() > index) {
        const std::uint32_t file = fileOfRecord_.back();
        if (file != kNone && recordOfFile_[file] == fileOfRecord_.size() - 1) {
            recordOfFile_[file] = kNone;
            // The search start moves back to the freed file, so records written again are matched
            // by the short search ahead instead of the index.
            next_ = std::min<std::size_t>(next_, file);
        }
        fileOfRecord_.pop_back();
        starts_.pop_back();
    }
}

std::uint32_t RecordMatcher::FileOf(std::string_view name) {
    const auto path = FileOfRecord(name);
    if (!path) return kNone; // a later part of a file
    const auto& files = list_.files;
    // From 10 this looks at files 10 to 73; a match at 13 moves the start to 14, and a miss leaves
    // it where it was.
    for (std::size_t i = next_; i < files.size() && i < next_ + kLookAhead; ++i)
        if (files[i].stored && recordOfFile_[i] == kNone && files[i].path == *path) {
            next_ = i + 1;
            return static_cast<std::uint32_t>(i);
        }
    // The run list goes to tape behind the files; it is no file of the list.
    if (IsRunListName(std::string(*path))) return kNone;
    if (!indexed_) {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].stored)
                byPath_.emplace(HashOf(files[i].path), static_cast<std::uint32_t>(i));
        indexed_ = true;
    }
    // As RecordOfRun: a file's record is the last that holds it; a stored file without one
    // takes it first.
    std::uint32_t found = kNone;
    const auto [from, to] = byPath_.equal_range(HashOf(*path));
    for (auto at = from; at != to; ++at) {
        const std::uint32_t file = at->second;
        // Different paths can share a hash, so the path itself decides.
        if (files[file].path != *path) continue;
        if (recordOfFile_[file] == kNone) return file;
        // When all files of the same path have records, the one with the oldest record is taken:
        // of records 9 and 6, the file holding 6.
        if (found == kNone || recordOfFile_[file] < recordOfFile_[found]) found = file;
    }
    return found;
}

void RecordMatcher::Link(std::uint32_t file, std::uint32_t record) {
    const std::uint32_t before = recordOfFile_[file];
    // The replaced record lets go of the file, so each file has at most one record pointing at it.
    if (before != kNone) fileOfRecord_[before] = kNone;
    recordOfFile_[file] = record;
    fileOfRecord_[record] = file;
}

RunTree RecordMatcher::Tree() const {
    RunTree tree;
    tree.tapes = stand_.tape;
    for (const std::uint32_t record : recordOfFile_)
        if (record != kNone) ++tree.stored;
    tree.pages = EncodeRunPages(list_.files.size(), [this](std::size_t i, PageFile& page) {
        const RunList::File& file = list_.files[i];
        if (const std::uint32_t record = recordOfFile_[i]; file.stored && record != kNone) {
            const Start& start = starts_[record];
            page = {file.path,
                    file.stamp,
                    {0, start.tape, start.block,
                     start.crc != 0 ? std::optional(start.crc) : std::nullopt}};
            return true;
        }
        // A stored file whose record is absent also lands here and stays at its base version;
        // without a usable base it gets no entry.
        const BaseFile* base = withBases_ ? baseOf_[i] : nullptr;
        if (!base || base->gone) return false;
        page = {file.path, base->stamp, base->version};
        return true;
    });
    return tree;
}

} // namespace reelkeep
