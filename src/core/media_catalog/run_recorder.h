#pragma once

#include "media_catalog/media_catalog.h"
#include "media_catalog/record_matcher.h"
#include "media_catalog/run_list.h"
#include "media_catalog/run_rows.h"
#include "restore/catalog_file.h"
#include "shell/program.h"
#include "tape/tape_description.h"

#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>

namespace reelkeep {

// Where the media catalog of this program lives: "reelkeep media.db" in the program
// directory (the portable copy's directory, or $XDG_DATA_HOME/reelkeep when installed).
std::string MediaCatalogPath(const ProgramState& state);

// Opens the program's media catalog; nothing (with the reason in `error`) when it cannot.
std::unique_ptr<MediaCatalog> OpenMediaCatalog(const ProgramState& state, std::string& error);

// One backup run's part in the media catalog: decides the level the run really has and the run
// it is based on, tells the walk which files changed since, follows the catalog records the run
// writes, and writes the run's rows in one transaction at its end. Without a database the run
// is a full one and is not recorded; the backup itself never depends on it.
class RunRecorder {
  public:
    // `withList`: the run stores its run list on tape (a job that uses levels).
    RunRecorder(Program& program, BackupLevel requested, bool withList);
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // While the recorder lives, a set the run writes over is marked gone in the database.
    //
    // The level and base as the protocol's first line names them: "Full backup",
    // "Incremental backup based on the Full backup of DATE".
    std::string LevelText() const;
    // Lines for the protocol after the first one (a database that could not be opened, a
    // level that became a full backup).
    const std::vector<std::string>& Notes() const { return notes_; }
    BackupLevel Level() const { return list_.level; }

    // The walk met a regular file: true when it goes to tape, false when it is unchanged since
    // the base run (size, modification and inode change time) and is kept from there.
    bool Stores(const std::string& path, const struct stat& found);

    bool WithList() const { return withList_; }
    // Writes the run list into the work directory for the tape; its path, or empty when it
    // could not be written.
    std::string WriteList();

    // The catalog work file got record `index` / lost the records from `index` on.
    void Recorded(std::uint64_t index, const TCatalogRecord& record);
    void Dropped(std::uint64_t index);
    // The catalog work file is complete and closed, before it goes to tape, with the records
    // carried forward by an append at its beginning; a run whose catalog could not be closed is
    // not recorded.
    void CatalogClosed(std::uint64_t carried);
    // The run's end, once its catalog and end marker are on tape: the run's rows, committed
    // (records from `carried` on are this run's). `complete`: the run walked every source. Says
    // in the protocol why it could not record the run. A run that ends without it leaves no
    // rows.
    void Finish(std::uint64_t carried, const TTapeDescription& set, bool complete);

  private:
    // The run a differential or incremental run is based on, with its tree.
    void ChooseBase(BackupLevel requested);
    // Counts the records an append carries forward, while the work file stands.
    void CountCarried(std::uint64_t count);

    Program& program_;
    std::unique_ptr<MediaCatalog> db_;
    std::vector<std::string> notes_;
    RunList list_;
    std::string baseText_;
    std::int64_t baseRun_ = 0;
    BaseTree base_;
    std::int64_t kept_ = 0;
    std::string listPath_;
    bool withList_;
    bool catalogClosed_ = false;
    bool recordSeen_ = false;
    std::uint64_t carried_ = 0;    // records of the work file before the run's own
    RecordMatcher matcher_{list_}; // the run's own records and the files they hold
    std::string recordsError_;     // why the run's records are not known
    std::set<double> overwritten_; // dates of the sets this run wrote over
};

} // namespace reelkeep
