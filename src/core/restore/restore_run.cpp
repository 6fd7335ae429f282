#include "restore/restore_run.h"
#include "restore/restore_question.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "restore/disk_image_restore.h"
#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "job/job_lists.h"
#include "restore/catalog_file.h"
#include "restore/catalog_loading.h"
#include "restore/restore_target.h"
#include "restore/restore_tree.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "shell/work_dir.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/tape_description.h"
#include "job/job_options.h"
#include "tape/tape_state.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace reelkeep {
namespace {

const std::string kStatus = "StatusLine";
const std::string kProtocolPage = "TabSheet4";

enum RestoreOption { kAsking = 0, kNever = 1, kEver = 2 };

bool IsDirectoryEntry(const std::string& entry) {
    return !entry.empty() && (entry.back() == '/' || entry.back() == '\\');
}

void ProtocolFileLine(Program& program, const std::string& target, std::uint32_t size) {
    if (!program.job.ShortProtocoll)
        WriteProtocolLine(program, target + " <" + std::to_string(size / 1024) + " KBytes> ");
}

// The user confirmed a path in the asking mode: the file goes there unless something is
// already there or its directory is missing.
int MoveToConfirmedPath(const std::string& workCopy, const std::string& confirmed,
                        const RestoreTarget& target, const TargetDirectory& targetDirectory) {
    if (confirmed == target.path)
        return MoveWorkCopy(workCopy, targetDirectory, FilePartOfName(target.path), false);
    const TargetDirectory typed = OpenExistingDirectory(confirmed);
    const auto cut = confirmed.rfind('/');
    return MoveWorkCopy(workCopy, typed,
                        cut == std::string::npos ? confirmed : confirmed.substr(cut + 1), false);
}

} // namespace

bool MatchRestoreEntry(const std::string& fullPath, const std::string&, const std::string& entry) {
    if (entry.empty()) return false;
    // A directory from the tree names the path from its root ("/data/"), so it selects what
    // lies below it, not a "data" directory somewhere else ("/backup/data/x"). Other
    // directory entries (names from older tapes, typed parts) match anywhere in the path.
    if (IsDirectoryEntry(entry))
        return entry.front() == '/' ? fullPath.starts_with(entry)
                                    : fullPath.find(entry) != std::string::npos;
    return entry == fullPath;
}

namespace {

// The "Restoredialog" for one file, with an answer for all kept in `answerForAll`.
std::optional<std::string> ConfirmTarget(Program& program, const std::string& target,
                                         std::optional<bool>* answerForAll) {
    if (answerForAll != nullptr && answerForAll->has_value())
        return **answerForAll ? std::optional(target) : std::nullopt;
    auto* questions = dynamic_cast<RestoreQuestions*>(&program.host);
    if (questions == nullptr) return program.host.InputBox("Restoredialog", "Restore to:", target);
    RestoreQuestions::Confirmation answer = questions->ConfirmRestoreTarget(target);
    if (!answer.forAll) return answer.path;
    // An answer for all takes each file to its offered target.
    if (answerForAll != nullptr) *answerForAll = answer.path.has_value();
    return answer.path ? std::optional(target) : std::nullopt;
}

RestoreResult RestoreFileAnswering(Program& program, const std::string& sourcePath,
                                   const std::string& fileName, int& filesShown, bool packed,
                                   std::optional<bool>* answerForAll) {
    ProgramState& state = program.state;
    const std::string workCopy = state.WorkCopyDir + fileName;
    if (packed) UnpackWorkFile(program, workCopy);

    struct stat st {};
    if (::stat(workCopy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        WriteProtocolLine(program, "Not restored: " + sourcePath + " (the work copy " + workCopy +
                                       " is missing: " + SystemErrorText(errno) + ")");
        return RestoreResult::Failed;
    }
    const auto size = static_cast<std::uint32_t>(st.st_size);

    const auto target = TargetOf(program.job.RestorePath, sourcePath);
    if (!target) {
        WriteProtocolLine(program, "Refused: " + sourcePath +
                                       " (its name leads outside the restore directory)");
        RemoveWorkFile(workCopy);
        return RestoreResult::Failed;
    }
    DirectoryFailure failure = DirectoryFailure::None;
    const TargetDirectory directory = OpenTargetDirectory(*target, failure);
    if (failure == DirectoryFailure::SymbolicLink) {
        WriteProtocolLine(program, "Refused: " + sourcePath + " (a symbolic link in " +
                                       DirectoryOf(target->path) +
                                       " leads outside the restore directory)");
        RemoveWorkFile(workCopy);
        return RestoreResult::Failed;
    }
    if (failure != DirectoryFailure::None) {
        program.host.ShowMessage("Directory " + DirectoryOf(target->path) + " could not createt");
        return RestoreResult::Failed;
    }

    const std::string leaf = target->path.substr(DirectoryOf(target->path).size());
    std::string placedAt = target->path;
    int error = 0;
    switch (program.job.RestoreOptions) {
    case kNever:
        error = MoveWorkCopy(workCopy, directory, leaf, false);
        if (error == EEXIST) { // the existing file stays
            WriteProtocolLine(program, "Not overwritten: " + target->path + " (the file exists)");
            return RestoreResult::Kept;
        }
        break;
    case kEver:
        error = MoveWorkCopy(workCopy, directory, leaf, true);
        break;
    default: {
        const auto confirmed = ConfirmTarget(program, target->path, answerForAll);
        if (!confirmed) {
            RemoveWorkFile(workCopy);
            WriteProtocolLine(program, "Not restored: " + target->path + " (not confirmed)");
            return RestoreResult::Kept;
        }
        placedAt = *confirmed;
        error = MoveToConfirmedPath(workCopy, placedAt, *target, directory);
        if (error != 0) {
            // Work copies go with the run, so the message names no work copy.
            program.host.ShowMessage("File " + placedAt +
                                     " could not restored: " + SystemErrorText(error) + ".");
        }
        break;
    }
    }
    if (error != 0) {
        WriteProtocolLine(program,
                          "Not restored: " + placedAt + " (" + SystemErrorText(error) + ")");
        return RestoreResult::Failed;
    }

    program.host.SetValue("LEDDisplay7", ++filesShown);
    state.RestoredBytes += size;
    ProtocolFileLine(program, placedAt, size);
    return RestoreResult::Restored;
}

} // namespace

RestoreResult RestoreFile(Program& program, const std::string& sourcePath,
                          const std::string& fileName, int& filesShown, bool packed) {
    return RestoreFileAnswering(program, sourcePath, fileName, filesShown, packed, nullptr);
}

namespace {

// What the catalog of the set lists: a stored name with the fill offset behind its data. A
// record that is not listed was not saved whole (a read error filled it with zeros, a tape
// write failed in it) and is never restored as good.
using CatalogListing = std::set<std::pair<std::string, std::uint32_t>>;

std::optional<CatalogListing> ReadListing(Program& program) {
    const auto position = FindCatalogOnInsertedTape(program);
    if (!position || program.state.CancelFlag) return std::nullopt;
    const auto records = ReadCatalogAt(program, *position);
    if (!records) return std::nullopt;
    CatalogListing listing;
    for (const TCatalogRecord& record : *records)
        listing.emplace(record.Name, record.Position.FillOffset);
    return listing;
}

// One restore run over the records of the set.
class RestorePass {
  public:
    RestorePass(Program& program, std::vector<std::string> entries, RestoreOutcome& outcome)
        : program_(program), state_(program.state), entries_(std::move(entries)),
          reached_(entries_.size(), false), outcome_(outcome),
          pendingPath_(program.state.WorkDir + "pending record"),
          nextPath_(program.state.WorkDir + "next record") {}

    void Run(TapeHandle& handle, const std::optional<CatalogListing>& listing) {
        listing_ = listing ? &*listing : nullptr;
        FileRecordInfo info;
        std::string name;
        do {
            PumpMessages(program_, 1);
            info = FileRecordInfo{};
            name = ReadFileRecord(program_, handle, false, false, &info);
            program_.host.SetValue("LEDDisplay6",
                                   static_cast<double>(state_.RestoredBytes / kBytesPerMegabyte));
            program_.host.SetValue("LEDDisplay10",
                                   static_cast<double>(state_.TapeBytes / kBytesPerMegabyte));
            if (!name.empty()) Take(name, info);
            PumpMessages(program_, 1);
        } while (!name.empty() && !state_.CancelFlag);
        // The last record before the end marker is the set's catalog; without the marker it
        // was a stored file like the others.
        if (pending_) {
            if (!info.endMarker && !state_.CancelFlag) Resolve(*pending_, pendingPath_);
            RemoveWorkFile(pendingPath_);
        }
    }

    // Entries that selected no record: named in the protocol.
    void ReportUnreached() {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (reached_[i]) continue;
            ++outcome_.notFound;
            WriteProtocolLine(program_, "Not found on tape: " + entries_[i]);
        }
    }

  private:
    struct Record {
        std::string name;
        bool written = false;
        bool listed = true;
    };

    // A record named like the catalog waits until the next one shows whether it was the
    // catalog; its work copy waits outside the work copy directory.
    void Take(const std::string& name, const FileRecordInfo& info) {
        const std::string fileName = FilePartOfName(name);
        Record record{name, info.workFileWritten, IsListed(name)};
        const std::string workCopy = state_.WorkCopyDir + fileName;
        if (fileName != state_.CatalogFileName) {
            if (pending_) Resolve(*std::exchange(pending_, std::nullopt), pendingPath_);
            Resolve(record, workCopy, program_.tape.LastRecordPacked);
            return;
        }
        if (record.written) {
            UnpackWorkFile(program_, workCopy);
            record.written = std::rename(workCopy.c_str(), nextPath_.c_str()) == 0;
        }
        if (pending_) Resolve(*pending_, pendingPath_);
        RemoveWorkFile(pendingPath_);
        if (record.written)
            record.written = std::rename(nextPath_.c_str(), pendingPath_.c_str()) == 0;
        pending_ = record;
    }

    bool IsListed(const std::string& name) const {
        return listing_ == nullptr ||
               listing_->contains({name, program_.tape.StreamPosition.FillOffset});
    }

    const std::string* Selecting(const std::string& name) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (MatchRestoreEntry(name, FilePartOfName(name), entries_[i])) {
                reached_[i] = true;
                return &entries_[i];
            }
        return nullptr;
    }

    // Restores or drops one record whose work copy (if written) is at `copy`.
    void Resolve(const Record& record, const std::string& copy, bool packed = false) {
        const std::string fileName = FilePartOfName(record.name);
        const std::string workCopy = state_.WorkCopyDir + fileName;
        const std::string* selecting = Selecting(record.name);
        if (selecting && record.written && !record.listed) {
            WriteProtocolLine(program_, "Damaged when saved: " + record.name);
            ++outcome_.failed;
        } else if (selecting && !record.written) {
            ++outcome_.failed;
        } else if (selecting) {
            if (copy != workCopy && std::rename(copy.c_str(), workCopy.c_str()) != 0) {
                WriteProtocolLine(program_, "Not restored: " + record.name + " (" +
                                                SystemErrorText(errno) + ")");
                ++outcome_.failed;
                return;
            }
            const std::string& source = IsDirectoryEntry(*selecting) ? record.name : *selecting;
            switch (RestoreFileAnswering(program_, source, fileName, files_, packed,
                                         &answerForAll_)) {
            case RestoreResult::Restored:
                ++outcome_.restored;
                break;
            case RestoreResult::Failed:
                ++outcome_.failed;
                break;
            case RestoreResult::Kept:
                break;
            }
        }
        if (record.written) {
            RemoveWorkFile(copy);
            RemoveWorkFile(workCopy);
        }
    }

    Program& program_;
    ProgramState& state_;
    std::vector<std::string> entries_;
    std::vector<bool> reached_;
    RestoreOutcome& outcome_;
    const CatalogListing* listing_ = nullptr;
    std::optional<Record> pending_;
    std::string pendingPath_;
    std::string nextPath_;
    std::optional<bool> answerForAll_; // this run's "Yes to all" / "No to all"

  public:
    int files_ = 0;
};

} // namespace

RestoreOutcome RestoreSelection(Program& program) {
    ProgramState& state = program.state;
    RestoreOutcome outcome;
    WorkDirScope workFiles(program, "Start Restore");
    if (!workFiles) {
        outcome.incomplete = true;
        return outcome;
    }
    const bool firstTape = EnsureFirstTapeOfSet(program);

    const double start = program.clock.Now();
    state.CancelFlag = !firstTape;
    program.host.ShowPage(kRestorePage);
    BusyStateScope busy(program);
    const Cursor cursor = BeginBusyCursor(program);

    try {
        WriteFramedLine(program, "Restore startet at: " + FormatDateTime(program.clock.Now()));

        SetTapeBlockSize(program);
        state.RestoredBytes = 0;
        state.TapeBytes = 0;
        program.host.SetValue("LEDDisplay7", 0);
        program.host.SetValue("LEDDisplay10", 0);

        std::vector<std::string> entries = program.host.Lines(kRestoreList);
        NormaliseLines(entries);
        if (entries.empty()) {
            EndBusyCursor(program, cursor);
            program.host.ShowMessage("No Files or Directories selected!");
            busy.Leave();
            program.host.ShowPage(kProtocolPage);
            outcome.notFound = 1;
            return outcome;
        }

        // A disk image tape with a chosen target disk goes to that disk, never to files.
        const auto disk = DiskNumberOfLine(state.DiskRestoreTarget);
        if (disk && !RestoreDiskImage(program, *disk)) outcome.incomplete = true;
        std::optional<CatalogListing> listing;
        if (!disk && !state.CancelFlag) {
            listing = ReadListing(program);
            state.TapeBytes = 0;
            if (!listing && !state.CancelFlag)
                WriteProtocolLine(program,
                                  "Warning: the catalog of this tape set could not be read from "
                                  "this tape (no end marker, or the set continues on further "
                                  "tapes); a file that was damaged when it was saved cannot be "
                                  "told apart and is restored as it is on tape.");
        }

        RestorePass pass(program, std::move(entries), outcome);
        TapeHandle handle;
        if (!disk && !state.CancelFlag && RewindTape(program)) {
            PumpMessages(program, 1);
            handle = BeginReadFromStart(program);
        }
        if (handle) {
            pass.Run(handle, listing);
            CloseTape(program, handle, 1);
        }
        if (state.CancelFlag) outcome.incomplete = true;
        pass.ReportUnreached();

        const std::string finished =
            std::string(outcome.incomplete ? "Restore cancelled at: " : "Restore finished at: ") +
            FormatDateTime(program.clock.Now()) + "  Elapsed Time: " + ElapsedText(program, start);
        program.host.SetText(kStatus, finished);
        WriteProtocolLine(program, "");
        WriteProtocolLine(program, std::to_string(pass.files_) + " Files proceded.");
        WriteProtocolLine(program,
                          std::to_string(state.RestoredBytes / kBytesPerMegabyte) + " MB.");
        WriteProtocolLine(program, "");
        WriteProtocolLine(program, finished);
        WriteProtocolLine(program, "");
    } catch (...) {
        EndBusyCursor(program, cursor);
        throw;
    }
    EndBusyCursor(program, cursor);
    busy.Leave();
    program.host.ShowPage(kProtocolPage);
    return outcome;
}

void PickRestoreDirectory(Program& program) {
    LoadTapeDescription(program);
    if (IsDiskTape(program)) {
        ShowDiskRestoreSource(program);
        return;
    }
    program.host.ShowPage(kRestorePage);
    OpenDirPickerForRestore(program);
}

} // namespace reelkeep
