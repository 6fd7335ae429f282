/*
 * Carries one backup run from the choice of its level to its row in the media catalog. The
 * constructor opens the database, hooks into the tape code and loads the base run's tree; Stores
 * then checks each walked file against that tree and enters it in `list_`, which `matcher_` pairs
 * with the catalog records as they are reported. Finish hands the result to the database, but only
 * if CatalogClosed came before it. Trouble with the records is kept in `recordsError_` until then.
 */
#include "media_catalog/run_recorder.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "media_catalog/run_rows.h"
#include "restore/catalog_file.h"
#include "shell/protocol.h"
#include "tape/tape_state.h"

#include <cstdio>

namespace reelkeep {
namespace {

std::int64_t Nanoseconds(const struct timespec& time) {
    // The cast comes before the multiplication so that the product is 64 bits wide: 2 s and 5 ns
    // give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

std::string MediaCatalogPath(const ProgramState& state) {
    return state.ProgramDir + kMediaCatalogFileName;
}

std::unique_ptr<MediaCatalog> OpenMediaCatalog(const ProgramState& state, std::string& error) {
    return MediaCatalog::Open(MediaCatalogPath(state), error);
}

RunRecorder::RunRecorder(Program& program, BackupLevel requested, bool withList)
    : program_(program), withList_(withList) {
    list_.job = program.state.JobFileName;
    list_.runDate = program.clock.Now();
    list_.level = requested;
    std::string error;
    db_ = OpenMediaCatalog(program.state, error);
    if (!db_) {
        notes_.push_back("The media catalog " + MediaCatalogPath(program.state) +
                         " cannot be opened (" + error + "); this backup is not recorded in it.");
    }
    if (db_) {
        // Both hooks capture `this`, so the destructor has to clear them. A failed lookup gives an
        // empty result here, and no RunError reaches the tape code.
        program.tape.LastWriteOfSet = [this](double setDate, const std::string& text) {
            std::optional<double> last;
            try {
                last = db_->LastRunOfSet(setDate, text);
            } catch (const RunError&) {
            }
            return last;
        };
        program.tape.SetOverwritten = [this](double setDate, const std::string& text) {
            // Files of the base run held in that set are on no tape now: the walk stores
            // them again, and those it kept already are named at the end.
            overwritten_.insert(setDate);
            // `gone` acts only on files the walk has yet to meet; those already listed as kept are
            // found through `overwritten_` in Finish.
            for (auto& [path, file] : base_)
                if (file.setDate == setDate) file.gone = true;
            try {
                if (db_->MarkSetGone(setDate, text))
                    WriteProtocolLine(program_, "The media catalog marks the overwritten set as "
                                                "gone.");
            } catch (const RunError& failure) {
                WriteProtocolLine(program_, failure.what());
            }
        };
    }
    // Comes before the test of `db_`, because without a database it is ChooseBase that turns the
    // run into a full one.
    if (requested != BackupLevel::Full) ChooseBase(requested);
    if (!db_) return;
    // What earlier runs left in the log goes into the database now, not at this run's end.
    db_->KeepCheckpointsForLater();
    db_->Checkpoint();
}

void RunRecorder::ChooseBase(BackupLevel requested) {
    std::optional<RunRow> base;
    try {
        if (db_) base = db_->LastRun(list_.job, requested == BackupLevel::Differential);
        if (base) base_ = db_->TreeOfRun(base->id);
    } catch (const RunError& failure) {
        notes_.push_back(failure.what());
        // A base whose tree cannot be read counts as no base at all, so a failure takes the same
        // way to a full backup as a missing run.
        base.reset();
    }
    if (!base) {
        notes_.push_back("No full backup of this job is in the media catalog: this run is a "
                         "full backup.");
        // LevelText, Stores and Finish all read the level from here, so the change reaches each of
        // them.
        list_.level = BackupLevel::Full;
        base_.clear();
        return;
    }
    baseRun_ = base->id;
    list_.baseDate = base->runDate;
    baseText_ = std::string(" based on the ") + LevelName(base->level) + " backup of " +
                FormatDateTime(base->runDate);
}

RunRecorder::~RunRecorder() {
    program_.tape.SetOverwritten = nullptr;
    program_.tape.LastWriteOfSet = nullptr;
    if (!listPath_.empty()) std::remove(listPath_.c_str());
}

std::string RunRecorder::LevelText() const {
    return std::string(LevelName(list_.level)) + " backup" + baseText_;
}

// Any difference in the stamp stores the file, not just a newer time: a file restored with an
// older mtime goes to tape, as does one where only ctime moved.
bool RunRecorder::Stores(const std::string& path, const struct stat& found) {
    const FileStamp stamp{static_cast<std::int64_t>(found.st_size), Nanoseconds(found.st_mtim),
                          Nanoseconds(found.st_ctim)};
    bool store = true;
    double setDate = 0;
    const BaseFile* base = nullptr;
    if (list_.level != BackupLevel::Full) {
        const auto at = base_.find(path);
        if (at != base_.end()) base = &at->second;
        store = !base || base->gone || base->stamp.size != stamp.size ||
                base->stamp.mtime != stamp.mtime || base->stamp.ctime != stamp.ctime;
        // Stays 0 for a file that is new or whose base copy is gone; such a file is stored, and
        // Finish looks at the date of kept files only.
        if (base && !base->gone) setDate = base->setDate;
    }
    if (!store) ++kept_;
    // Kept files are listed as well as stored ones. The entry goes in before `matcher_` hears of
    // it, as the matcher was built on this same list.
    list_.files.push_back({store, stamp, path, setDate});
    if (db_) matcher_.Listed(base);
    return store;
}

std::string RunRecorder::WriteList() {
    const std::string path = program_.state.WorkDir + RunListLeaf(list_.runDate);
    if (!WriteRunList(path, list_)) {
        // Removes what a broken write may have left. `listPath_` is set only on success, and tells
        // the destructor which file to delete.
        std::remove(path.c_str());
        WriteProtocolLine(program_, "The run list " + path +
                                        " could not be written: a scan of this tape set will "
                                        "not know which files the run kept.");
        return "";
    }
    listPath_ = path;
    return path;
}

void RunRecorder::CountCarried(std::uint64_t count) {
    // Set first, so that the count is taken once even when it is 0 or reading the work file fails.
    recordSeen_ = true;
    carried_ = count;
    if (!db_ || count == 0) return;
    try {
        matcher_.Follow(StandAfterRecords(program_.state.CatalogPath, count));
    } catch (const RunError& failure) {
        recordsError_ = failure.what();
    }
}

void RunRecorder::Recorded(std::uint64_t index, const TCatalogRecord& record) {
    if (!db_) return;
    // The first record of an append comes behind those carried forward.
    if (!recordSeen_) CountCarried(index);
    // Indexes count from the start of the work file, the matcher's from the run's own first
    // record: with 40 carried, index 42 is its record 2. The first test keeps the unsigned
    // subtraction from wrapping below zero.
    if (index < carried_ || !matcher_.Recorded(index - carried_, record.Name, record.Position))
        recordsError_ = "The media catalog missed records of the catalog work file";
}

void RunRecorder::CatalogClosed(std::uint64_t carried) {
    // A run that wrote no record of its own has no count yet and takes it here; otherwise the
    // index of the first record stands, and Finish compares the two.
    if (!recordSeen_) CountCarried(carried);
    catalogClosed_ = true;
}

void RunRecorder::Dropped(std::uint64_t index) {
    // With 40 carried, dropping from 43 leaves the run's first 3 records; dropping from 30 is held
    // at 0, which takes all of them.
    if (db_) matcher_.Dropped(index - std::min(index, carried_));
}

void RunRecorder::Finish(std::uint64_t carried, const TTapeDescription& set, bool complete) {
    if (list_.level != BackupLevel::Full)
        WriteProtocolLine(program_, std::to_string(kept_) +
                                        " Files unchanged since the base run, not stored again.");
    // A file kept from the base run before this run wrote over the set that held it (a later
    // tape of this run) is on no tape any more.
    for (const RunList::File& file : list_.files) {
        // A stored file has its copy in this run's set, so only kept files can have lost theirs.
        // This loop runs before the return below, so the losses are reported even if the run is
        // not recorded.
        if (file.stored || !overwritten_.contains(file.setDate)) continue;
        WriteProtocolLine(program_, "Not saved: " + file.path +
                                        " (unchanged since the base run, whose copy this backup "
                                        "wrote over; run a full backup)");
        ++program_.state.FilesNotSaved;
    }
    if (!db_ || !catalogClosed_) return;
    try {
        // Thrown only to reach the handler below, which puts every reason into the protocol in the
        // same form.
        if (!recordsError_.empty()) throw RunError(recordsError_);
        // If 40 records were carried but the first one reported had index 41, record 40 was missed
        // and the run's rows would be wrong.
        if (carried != carried_)
            throw RunError("The media catalog missed the records carried forward");
        RunRecord run;
        run.runDate = list_.runDate;
        run.job = list_.job;
        run.level = list_.level;
        run.setDate = set.SetDate();
        run.setText = set.DescriptionText();
        run.baseRun = baseRun_;
        run.complete = complete;
        const RunTree tree = matcher_.Tree();
        run.tapes = tree.tapes;
        db_->AddRun(run, tree.stored, tree.pages);
    } catch (const RunError& failure) {
        WriteProtocolLine(program_, std::string("This backup is not recorded in the media "
                                                "catalog: ") +
                                        failure.what());
    }
}

} // namespace reelkeep
