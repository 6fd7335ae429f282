/*
 * Turns the end positions of a set's catalog records into their starts on tape, and a run list
 * plus those records into the rows of one run. The stand is carried from record to record in tape
 * order, and a record starts at the stand its predecessor left, so a walk has to begin at the
 * set's first record even when the run begins later. RecordOfRun joins listed paths to record
 * names through FileOfRecord, so a file split into parts counts once, by its first part. For a set
 * without a list, ListOfUnlistedRecords builds one that RecordOfRun can take.
 */
#include "media_catalog/run_rows.h"

#include "common/errors.h"
#include "restore/catalog_file.h"

#include <algorithm>
#include <unordered_map>

namespace reelkeep {
namespace {

// "NAME.part-K-of-N" (K and N of at least four digits): NAME and whether K is 1.
bool SplitPartName(std::string_view name, std::string_view& file, bool& first) {
    const auto of = name.rfind("-of-");
    if (of == std::string_view::npos) return false;
    // Searched backwards from the "-of-", so a file whose own name contains ".part-" is still cut
    // at its last suffix.
    const auto part = name.rfind(".part-", of);
    if (part == std::string_view::npos) return false;
    const std::string_view number = name.substr(part + 6, of - part - 6);
    const std::string_view count = name.substr(of + 4);
    const auto digits = [](std::string_view text) {
        return text.size() >= 4 && std::all_of(text.begin(), text.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(number) || !digits(count)) return false;
    file = name.substr(0, part);
    // Leading zeros are skipped: "0001" leaves "1" and is the first part, "0010" leaves "10" and
    // is not, "0000" leaves nothing and is not.
    const auto one = number.find_first_not_of('0');
    first = one != std::string_view::npos && number.substr(one) == "1";
    return true;
}

} // namespace

std::vector<RecordStart> StartsOfRecords(const std::vector<SetRecord>& records) {
    std::vector<RecordStart> starts(records.size());
    TapeStand stand;
    for (std::size_t i = 0; i < records.size(); ++i) {
        starts[i] = StartAt(stand);
        stand = StandAfter(stand, records[i].end.BlockNumber);
    }
    return starts;
}

RecordStart StartAt(TapeStand stand) { return {stand.tape, stand.block == 0 ? 1 : stand.block}; }

TapeStand StandAfter(TapeStand stand, std::int64_t endBlock) {
    // Record ends 40, 90, 30 give tape 1 block 40, tape 1 block 90, tape 2 block 30; the third
    // record thus starts on tape 1 and ends on tape 2. An equal number stays on the tape.
    if (endBlock < stand.block) ++stand.tape;
    stand.block = endBlock;
    return stand;
}

TapeStand StandAfterRecords(const std::string& catalogPath, std::uint64_t count) {
    std::uint64_t seen = 0;
    TapeStand stand;
    ForEachCatalogRecord(catalogPath, [&](const TCatalogRecord& record) {
        // Records past `count` are still read but leave the stand alone; a count of 0 gives tape
        // 1, block 0.
        if (seen++ < count) stand = StandAfter(stand, record.Position.BlockNumber);
    });
    if (seen < count)
        throw RunError("The catalog " + catalogPath + " holds fewer records than it carried");
    return stand;
}

std::optional<std::string_view> FileOfRecord(std::string_view name) {
    std::string_view file;
    bool firstPart = false;
    if (!SplitPartName(name, file, firstPart)) return name;
    if (!firstPart) return std::nullopt;
    return file;
}

RunRecord RecordOfRun(const RunList& list, const std::vector<SetRecord>& records, std::size_t first,
                      std::size_t last, const KeptLookup& kept) {
    RunRecord run;
    run.runDate = list.runDate;
    run.job = list.job;
    run.level = list.level;
    // Taken over all records, not just [first, last): the tape number depends on every drop in
    // block number before the run.
    const std::vector<RecordStart> starts = StartsOfRecords(records);
    // The tape the run's last record ends on.
    TapeStand after;
    for (std::size_t i = 0; i < last && i < records.size(); ++i)
        after = StandAfter(after, records[i].end.BlockNumber);
    run.tapes = after.tape;

    // The records' names stand while this runs: the index only looks at them.
    std::unordered_map<std::string_view, std::size_t> index;
    // The min keeps the unsigned difference from wrapping when `first` lies behind `last`.
    index.reserve(last - std::min(first, last));
    // Later parts give no name and are passed over; where a name occurs twice in the range, the
    // later record wins.
    for (std::size_t i = first; i < last && i < records.size(); ++i)
        if (const auto file = FileOfRecord(records[i].name)) index[*file] = i;
    run.stored.reserve(list.files.size());
    const auto keep = [&](const RunList::File& file) {
        if (auto version = kept(file)) run.kept.push_back(std::move(*version));
    };
    for (const RunList::File& file : list.files) {
        if (!file.stored) {
            keep(file);
            continue;
        }
        const auto at = index.find(file.path);
        if (at == index.end()) {
            keep(file); // not saved: the tree keeps what the tapes hold of it
            continue;
        }
        RunRecord::Stored stored;
        stored.path = file.path;
        stored.stamp = file.stamp;
        stored.tape = starts[at->second].tape;
        stored.block = starts[at->second].block;
        // Zero counts as no checksum and leaves `crc` unset.
        if (records[at->second].end.Reserved != 0) stored.crc = records[at->second].end.Reserved;
        run.stored.push_back(std::move(stored));
    }
    return run;
}

RunList ListOfUnlistedRecords(const std::vector<SetRecord>& records, std::size_t first,
                              std::size_t last, double runDate) {
    RunList list;
    list.runDate = runDate;
    list.level = BackupLevel::Full;
    for (std::size_t i = first; i < last && i < records.size(); ++i) {
        const auto file = FileOfRecord(records[i].name);
        // Later parts would list their file again, and a run list's own record is no file of the
        // run.
        if (!file || IsRunListName(std::string(*file))) continue;
        list.files.push_back({true, {}, std::string(*file)});
    }
    return list;
}

} // namespace reelkeep
