#pragma once

#include "media_catalog/media_catalog.h"
#include "media_catalog/run_rows.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace reelkeep {

// Where a set's stream stands after a record: the tape its end is on and its block.
struct TapeStand {
    int tape = 1;
    std::int64_t block = 0;
};
// The stand after the first `count` records of a catalog work file (the records an append
// carries forward), counted as StartsOfRecords counts. Throws RunError.
TapeStand StandAfterRecords(const std::string& catalogPath, std::uint64_t count);

// A file the walk listed for a run, as the live rows learn of it.
struct ListedFile {
    std::string path;
    FileStamp stamp;
    bool stored = true; // false: unchanged since the base run, kept from there
    // The base run's version of the file (pathId 0: the base has none) and its set.
    RunRecord::Kept base;
    double baseSetDate = 0;
    bool baseGone = false; // that set was overwritten already when the file was listed
};

// The rows of a backup run written while it runs, in the run's open transaction: a file the
// walk keeps gets its tree row at once, a stored file its version when its catalog record is
// written, and at the end a stored file without a record keeps the base's version. The rows
// are those RecordOfRun makes of the same list and records (tapes and blocks counted as
// StartsOfRecords counts them). Records the catalog drops take their rows back. The
// transaction begins with the first row, after the log of earlier runs is copied into the
// database. One thread uses it; all throw RunError.
class LiveRunRows {
  public:
    explicit LiveRunRows(MediaCatalog& db) : db_(db) {}

    void Listed(ListedFile file);
    // An append: the work file begins with `count` records carried forward, `stand` after
    // them. Comes before the run's first record.
    void Carried(std::uint64_t count, TapeStand stand);
    // Record `index` of the work file was written (indexes follow each other from the
    // records carried forward on).
    void Recorded(std::uint64_t index, const SetRecord& record);
    // The records from `index` on left the work file.
    void Dropped(std::uint64_t index);
    // The set of `setDate` was overwritten: the files kept from it are on no tape any more.
    void SetGone(double setDate);
    // Writes the tree rows left and the run's own row (`run`'s level, dates, set and flags;
    // its tapes are counted here) and commits; the run's id. `carried`: records of the work
    // file before the run's own.
    std::int64_t Commit(RunRecord run, std::uint64_t carried);
    // Leaves no trace of the run.
    void Abandon();

  private:
    // A stored file waiting for its record, by path.
    struct Waiting {
        FileStamp stamp;
        RunRecord::Kept base;
        double baseSetDate = 0;
        bool baseGone = false;
    };
    using WaitingFiles = std::unordered_map<std::string, Waiting>;
    struct Row {
        TapeStand after;
        MediaCatalog::AddedVersion added; // versionId 0: the record added no version
        WaitingFiles::node_type file;     // the file it is a version of, back when dropped
    };
    struct KeptRow {
        std::int64_t pathId;
        double setDate;
    };

    void Open();
    TapeStand Last() const { return rows_.empty() ? carried_.second : rows_.back().after; }

    MediaCatalog& db_;
    WaitingFiles waiting_; // stored files without a record yet
    std::vector<KeptRow> kept_;
    std::set<double> gone_;
    std::pair<std::uint64_t, TapeStand> carried_; // records carried forward, the stand after
    std::vector<Row> rows_;                       // the run's own records
};

} // namespace reelkeep
