#include "media_catalog/run_rows.h"

#include <algorithm>
#include <unordered_map>

namespace reelkeep {
namespace {

// "NAME.part-K-of-N" (K and N of at least four digits): NAME and whether K is 1.
bool SplitPartName(const std::string& name, std::string& file, bool& first) {
    const auto of = name.rfind("-of-");
    if (of == std::string::npos) return false;
    const auto part = name.rfind(".part-", of);
    if (part == std::string::npos) return false;
    const std::string number = name.substr(part + 6, of - part - 6);
    const std::string count = name.substr(of + 4);
    const auto digits = [](const std::string& text) {
        if (text.size() < 4) return false;
        for (char c : text)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (!digits(number) || !digits(count)) return false;
    file = name.substr(0, part);
    first = std::stoll(number) == 1;
    return true;
}

} // namespace

std::vector<RecordStart> StartsOfRecords(const std::vector<SetRecord>& records) {
    std::vector<RecordStart> starts(records.size());
    int tape = 1;
    std::int64_t before = 0;
    RecordStart next{1, 1};
    for (std::size_t i = 0; i < records.size(); ++i) {
        starts[i] = next;
        const std::int64_t block = records[i].end.BlockNumber;
        if (block < before) ++tape;
        before = block;
        next = {tape, block};
    }
    return starts;
}

std::optional<std::string> FileOfRecord(const std::string& name) {
    std::string file;
    bool firstPart = false;
    if (!SplitPartName(name, file, firstPart)) return name;
    if (!firstPart) return std::nullopt;
    return file;
}

KeptLookup KeptFromTree(const BaseTree& base) {
    return [&base](const RunList::File& file) -> std::optional<RunRecord::Kept> {
        const auto at = base.find(file.path);
        if (at == base.end() || at->second.gone) return std::nullopt;
        return RunRecord::Kept{at->second.pathId, at->second.versionId};
    };
}

RunRecord RecordOfRun(const RunList& list, const std::vector<SetRecord>& records, std::size_t first,
                      std::size_t last, const KeptLookup& kept) {
    RunRecord run;
    run.runDate = list.runDate;
    run.job = list.job;
    run.level = list.level;
    const std::vector<RecordStart> starts = StartsOfRecords(records);
    // The tape the run's last record ends on.
    int tapes = 1;
    std::int64_t before = 0;
    for (std::size_t i = 0; i < last && i < records.size(); ++i) {
        if (records[i].end.BlockNumber < before) ++tapes;
        before = records[i].end.BlockNumber;
    }
    run.tapes = tapes;

    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = first; i < last && i < records.size(); ++i)
        if (auto file = FileOfRecord(records[i].name)) index[std::move(*file)] = i;
    const auto keep = [&](const RunList::File& file) {
        if (const auto version = kept(file)) run.kept.push_back(*version);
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
        std::string file = records[i].name;
        bool firstPart = true;
        if (SplitPartName(records[i].name, file, firstPart) && !firstPart) continue;
        if (IsRunListName(file)) continue;
        list.files.push_back({true, {}, file});
    }
    return list;
}

} // namespace reelkeep
