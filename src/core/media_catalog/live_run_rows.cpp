/*
 * Writes a backup run's rows into the media catalog while the run is still going. Files to be
 * stored wait by path until Recorded meets their catalog record, adds the version and notes where
 * the stream then stands; Dropped undoes this from the last record back. Carried has to come
 * before the first record, since record indexes and tape positions both count on from it. Commit
 * or Abandon ends the run and empties the lists for the next.
 */
#include "media_catalog/live_run_rows.h"

#include "common/errors.h"
#include "restore/catalog_file.h"

#include <algorithm>
#include <utility>

namespace reelkeep {

// Records past `count` are counted but no longer move the stand. Ends at blocks 500, 900 and 40
// with a count of 3 give tape 2, block 40, as the drop from 900 to 40 means a tape change.
TapeStand StandAfterRecords(const std::string& catalogPath, std::uint64_t count) {
    std::uint64_t seen = 0;
    TapeStand stand;
    ForEachCatalogRecord(catalogPath, [&](const TCatalogRecord& record) {
        if (seen++ >= count) return;
        const std::int64_t block = record.Position.BlockNumber;
        if (block < stand.block) ++stand.tape;
        stand.block = block;
    });
    if (seen < count)
        throw RunError("The catalog " + catalogPath + " holds fewer records than it carried");
    return stand;
}

void LiveRunRows::Open() {
    if (db_.RunOpen()) return;
    // What earlier runs left in the log goes into the database now, while the run writes to
    // tape, not at a commit or a close.
    db_.Checkpoint();
    db_.BeginRun();
}

void LiveRunRows::Listed(ListedFile file) {
    if (file.stored) {
        waiting_.insert_or_assign(std::move(file.path),
                                  Waiting{file.stamp, file.base, file.baseSetDate, file.baseGone});
        return;
    }
    if (file.base.pathId == 0) return;
    Open();
    db_.AddTreeRow(file.base.pathId, file.base.versionId);
    kept_.push_back({file.base.pathId, file.baseSetDate});
}

void LiveRunRows::Carried(std::uint64_t count, TapeStand stand) {
    if (!rows_.empty()) throw RunError("The media catalog learned of carried records too late");
    carried_ = {count, stand};
}

void LiveRunRows::Recorded(std::uint64_t index, const SetRecord& record) {
    if (index < carried_.first + rows_.size()) Dropped(index); // the work file began again
    if (index != carried_.first + rows_.size())
        throw RunError("The media catalog missed records of the catalog work file");

    const bool anyBefore = carried_.first > 0 || !rows_.empty();
    const TapeStand before = Last();
    // The record begins where the one before it ended (the first at block 1 of tape 1); a
    // smaller block number than the one before means its end is on the next tape.
    const RecordStart start = anyBefore ? RecordStart{before.tape, before.block} : RecordStart{};
    Row row;
    // With the stand at tape 1, block 900, a record ending at block 40 starts at tape 1, block 900
    // and leaves the stand at tape 2, block 40.
    row.after = {before.tape, record.end.BlockNumber};
    if (anyBefore && record.end.BlockNumber < before.block) ++row.after.tape;

    if (auto file = FileOfRecord(record.name)) {
        const auto at = waiting_.find(*file);
        if (at != waiting_.end()) {
            row.file = waiting_.extract(at);
            RunRecord::Stored stored;
            // The path is lent to `stored` without a copy and then put back, since Dropped returns
            // the node to `waiting_` under its key.
            stored.path = std::move(row.file.key());
            stored.stamp = row.file.mapped().stamp;
            stored.tape = start.tape;
            stored.block = start.block;
            if (record.end.Reserved != 0) stored.crc = record.end.Reserved;
            Open();
            try {
                row.added = db_.AddVersion(stored, row.file.mapped().base.pathId);
            } catch (...) {
                row.file.key() = std::move(stored.path);
                throw;
            }
            row.file.key() = std::move(stored.path);
        }
    }
    if (rows_.capacity() == rows_.size())
        rows_.reserve(std::max<std::size_t>(4096, 2 * rows_.size()));
    // Records that add no version get a row too: the next index and the next start are both worked
    // out from `rows_`.
    rows_.push_back(std::move(row));
}

void LiveRunRows::Dropped(std::uint64_t index) {
    while (!rows_.empty() && carried_.first + rows_.size() > index) {
        Row& row = rows_.back();
        if (row.added.versionId != 0) db_.RemoveVersion(row.added);
        if (row.file) waiting_.insert(std::move(row.file));
        rows_.pop_back();
    }
}

void LiveRunRows::SetGone(double setDate) {
    // Waiting files are left alone here; Commit looks their set date up in `gone_` before it keeps
    // the base version.
    gone_.insert(setDate);
    std::erase_if(kept_, [&](const KeptRow& kept) {
        if (kept.setDate != setDate) return false;
        db_.RemoveTreeRow(kept.pathId);
        return true;
    });
}

std::int64_t LiveRunRows::Commit(RunRecord run, std::uint64_t carried) {
    if (carried != carried_.first)
        throw RunError("The media catalog missed the records carried forward");
    // Without any kept file or version so far the run is not open yet.
    Open();
    // Stored files that got no record (not saved) keep what the tapes hold of them.
    for (const auto& [path, file] : waiting_)
        if (file.base.pathId != 0 && !file.baseGone && !gone_.contains(file.baseSetDate))
            db_.AddTreeRow(file.base.pathId, file.base.versionId);
    std::int64_t files = 0;
    for (const Row& row : rows_)
        if (row.added.versionId != 0) ++files;
    run.tapes = Last().tape;
    const std::int64_t id = db_.CommitRun(run, files);
    waiting_.clear();
    kept_.clear();
    rows_.clear();
    carried_ = {};
    return id;
}

void LiveRunRows::Abandon() {
    db_.AbandonRun();
    waiting_.clear();
    kept_.clear();
    rows_.clear();
    carried_ = {};
}

} // namespace reelkeep
