#include "media_catalog/record_matcher.h"

#include "media_catalog/run_pages.h"

#include <algorithm>
#include <functional>
#include <string>

namespace reelkeep {
namespace {

// How far ahead of the last match a record's file is looked for: files not saved lie between.
constexpr std::size_t kLookAhead = 64;

std::size_t HashOf(std::string_view path) { return std::hash<std::string_view>()(path); }

} // namespace

void RecordMatcher::Listed() {
    recordOfFile_.push_back(kNone);
    const auto file = static_cast<std::uint32_t>(list_.files.size() - 1);
    if (indexed_ && list_.files[file].stored) byPath_.emplace(HashOf(list_.files[file].path), file);
}

bool RecordMatcher::Recorded(std::uint64_t index, std::string_view name,
                             const TTapePosition& end) {
    if (index < ends_.size()) Dropped(index); // the work file began again
    if (index != ends_.size()) return false;
    const auto record = static_cast<std::uint32_t>(ends_.size());
    ends_.push_back(end);
    fileOfRecord_.push_back(kNone);
    const std::uint32_t file = FileOf(name);
    if (file != kNone) Link(file, record);
    return true;
}

void RecordMatcher::Dropped(std::uint64_t index) {
    while (ends_.size() > index) {
        const std::uint32_t file = fileOfRecord_.back();
        if (file != kNone && recordOfFile_[file] == fileOfRecord_.size() - 1) {
            recordOfFile_[file] = kNone;
            next_ = std::min<std::size_t>(next_, file);
        }
        fileOfRecord_.pop_back();
        ends_.pop_back();
    }
}

std::uint32_t RecordMatcher::FileOf(std::string_view name) {
    const auto path = FileOfRecord(name);
    if (!path) return kNone; // a later part of a file
    const auto& files = list_.files;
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
        if (files[file].path != *path) continue;
        if (recordOfFile_[file] == kNone) return file;
        if (found == kNone || recordOfFile_[file] < recordOfFile_[found]) found = file;
    }
    return found;
}

void RecordMatcher::Link(std::uint32_t file, std::uint32_t record) {
    const std::uint32_t before = recordOfFile_[file];
    if (before != kNone) fileOfRecord_[before] = kNone;
    recordOfFile_[file] = record;
    fileOfRecord_[record] = file;
}

std::int64_t RecordMatcher::AddTo(MediaCatalog& catalog, RunRecord run, TapeStand before,
                                  const BaseTree& base) const {
    const std::vector<RecordStart> starts = StartsOfEnds(ends_, before);
    TapeStand after = before;
    for (const TTapePosition& end : ends_)
        after = StandAfter(after, end.BlockNumber);
    run.tapes = after.tape;

    // The tree: each file of the list stored, kept from the base, or left out.
    struct Row {
        std::uint32_t file;
        std::uint32_t record;  // kNone: kept
        const BaseFile* kept;  // the base's file when kept
    };
    std::vector<Row> rows;
    rows.reserve(list_.files.size());
    std::int64_t stored = 0;
    for (std::uint32_t i = 0; i < list_.files.size(); ++i) {
        const RunList::File& file = list_.files[i];
        if (file.stored && recordOfFile_[i] != kNone) {
            rows.push_back({i, recordOfFile_[i], nullptr});
            ++stored;
            continue;
        }
        if (base.empty()) continue;
        const auto at = base.find(file.path);
        if (at != base.end() && !at->second.gone) rows.push_back({i, kNone, &at->second});
    }
    return catalog.AddRun(run, stored, rows.size(), [&](std::size_t i) -> PageFile {
        const Row& row = rows[i];
        const RunList::File& file = list_.files[row.file];
        if (row.kept) return {file.path, row.kept->stamp, row.kept->version};
        const RecordStart& start = starts[row.record];
        const std::uint32_t crc = ends_[row.record].Reserved;
        return {file.path,
                file.stamp,
                {0, start.tape, start.block, crc != 0 ? std::optional(crc) : std::nullopt}};
    });
}

} // namespace reelkeep
