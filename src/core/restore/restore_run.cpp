#include "restore/restore_run.h"
#include "restore/restore_question.h"
#include "restore/set_unlock.h"

#include "common/byte_units.h"
#include "common/date_time.h"
#include "common/errors.h"
#include "common/file_descriptor.h"
#include "common/full_io.h"
#include "common/holdable_name.h"
#include "common/path_leaf.h"
#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "job/job_lists.h"
#include "job/job_options.h"
#include "packing/memory_unpacker.h"
#include "restore/catalog_file.h"
#include "restore/catalog_listing.h"
#include "restore/catalog_loading.h"
#include "restore/damaged_stretch.h"
#include "restore/disk_image_restore.h"
#include "restore/record_reader.h"
#include "restore/restore_seek.h"
#include "restore/restore_target.h"
#include "restore/restore_tree.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "shell/work_dir.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/record_parts.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace reelkeep {
namespace {

enum RestoreOption { kAsking = 0, kNever = 1, kEver = 2 };

// What became of one selected file.
enum class RestoreResult { Restored, Kept, Failed };

bool IsDirectoryEntry(const std::string& entry) {
    return !entry.empty() && (entry.back() == '/' || entry.back() == '\\');
}

void ProtocolFileLine(Program& program, const std::string& target, std::uint64_t size) {
    if (!program.job.ShortProtocoll)
        WriteProtocolLine(program, target + " <" + std::to_string(size / 1024) + " KBytes> ");
}

using OpenedTarget = std::pair<RestoreTarget, TargetDirectory>;

// The target of a stored file and its opened directory; nothing when the name is refused or
// the directory cannot be made (both reported; a work copy is removed). `directories` keeps the
// directory the run wrote into last; without `recheck` it serves unchecked (see
// TargetDirectories::Open).
std::optional<OpenedTarget> OpenRestoreTarget(Program& program, TargetDirectories& directories,
                                              const std::string& sourcePath,
                                              const std::string& workCopy, bool recheck = true) {
    const auto target = TargetOf(program.job.RestorePath, sourcePath);
    if (!target) {
        WriteProtocolLine(program, "Refused: " + sourcePath +
                                       " (its name names no file: empty or with a zero byte)");
        if (!workCopy.empty()) RemoveWorkFile(workCopy);
        return std::nullopt;
    }
    DirectoryFailure failure = DirectoryFailure::None;
    TargetDirectory directory = directories.Open(*target, failure, recheck);
    if (failure == DirectoryFailure::SymbolicLink) {
        WriteProtocolLine(program, "Refused: " + sourcePath + " (a symbolic link in " +
                                       DirectoryOf(target->path) +
                                       " leads outside the restore directory)");
        if (!workCopy.empty()) RemoveWorkFile(workCopy);
        return std::nullopt;
    }
    if (failure != DirectoryFailure::None) {
        program.host.ShowMessage("Directory " + DirectoryOf(target->path) + " could not createt");
        WriteProtocolLine(program, "Not restored: " + target->path + " (its directory " +
                                       DirectoryOf(target->path) + " could not be made)");
        if (!workCopy.empty()) RemoveWorkFile(workCopy);
        return std::nullopt;
    }
    return std::make_pair(*target, std::move(directory));
}

// Reports a file put at its target, or at the path the user confirmed instead (`confirmed`),
// (error 0) or the error that kept it from there. A target whose name had to be made for it
// says so.
RestoreResult CountPlacement(Program& program, int error, const RestoreTarget& target,
                             std::uint64_t size, int& filesShown,
                             const std::string* confirmed = nullptr) {
    const std::string& placedAt = confirmed ? *confirmed : target.path;
    if (error != 0) {
        WriteProtocolLine(program,
                          "Not restored: " + placedAt + " (" + SystemErrorText(error) + ")");
        return RestoreResult::Failed;
    }
    program.host.SetValue(Shown::RestoredFiles, ++filesShown);
    program.state.RestoredBytes += static_cast<std::int64_t>(size);
    ProtocolFileLine(program, placedAt, size);
    if (!target.renamedFrom.empty() && placedAt == target.path)
        WriteProtocolLine(program, "Restored as: " + placedAt + " (stored as " +
                                       target.renamedFrom +
                                       ", a name this file system cannot hold as it is)");
    return RestoreResult::Restored;
}

void ReportKept(Program& program, const std::string& path) {
    WriteProtocolLine(program, "Not overwritten: " + path + " (the file exists)");
}

// Puts the work copy at a path the user typed instead of the one offered; its directory must
// exist.
int MoveToTypedPath(const std::string& workCopy, const std::string& typed) {
    return MoveWorkCopy(workCopy, OpenExistingDirectory(typed), PathLeaf(typed), false);
}

// The asking mode: a confirmed path the file could not be put at. The user is waiting for the
// file, so a box says so; work copies go with the run, so it names no work copy.
void ReportFailedPlacement(Host& host, const std::string& path, int error) {
    if (error != 0)
        host.ShowMessage("File " + path + " could not restored: " + SystemErrorText(error) + ".");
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
std::optional<std::string> ConfirmTarget(Host& host, const std::string& target,
                                         std::optional<bool>* answerForAll) {
    if (answerForAll != nullptr && answerForAll->has_value())
        return **answerForAll ? std::optional(target) : std::nullopt;
    auto* questions = dynamic_cast<RestoreQuestions*>(&host);
    if (questions == nullptr) return host.InputBox("Restoredialog", "Restore to:", target);
    RestoreQuestions::Confirmation answer = questions->ConfirmRestoreTarget(target);
    if (!answer.forAll) return answer.path;
    // An answer for all takes each file to its offered target.
    if (answerForAll != nullptr) *answerForAll = answer.path.has_value();
    return answer.path ? std::optional(target) : std::nullopt;
}

// Moves the work copy of `fileName` to the target of `sourcePath` under the chosen option,
// asking for the target in the asking mode.
RestoreResult RestoreFileAnswering(Program& program, TargetDirectories& directories,
                                   const std::string& sourcePath, const std::string& fileName,
                                   int& filesShown, std::optional<bool>* answerForAll) {
    ProgramState& state = program.state;
    const std::string workCopy = state.WorkCopyDir + HoldableFileName(fileName);

    struct stat st {};
    if (::stat(workCopy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        WriteProtocolLine(program, "Not restored: " + sourcePath + " (the work copy " + workCopy +
                                       " is missing: " + SystemErrorText(errno) + ")");
        return RestoreResult::Failed;
    }
    // A file joined from parts may be larger than any one record.
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // The asking mode asks before anything is made on disk, so a file the user declines leaves
    // no directory behind. "Yes to all" replaces what stands at the targets; a file confirmed
    // on its own does not replace one that exists (the box says so).
    const bool asking = program.job.RestoreOptions != kNever && program.job.RestoreOptions != kEver;
    if (asking) {
        if (const auto offered = TargetOf(program.job.RestorePath, sourcePath)) {
            const auto confirmed = ConfirmTarget(program.host, offered->path, answerForAll);
            if (!confirmed) {
                RemoveWorkFile(workCopy);
                WriteProtocolLine(program, "Not restored: " + offered->path + " (not confirmed)");
                return RestoreResult::Kept;
            }
            if (*confirmed != offered->path) {
                const int error = MoveToTypedPath(workCopy, *confirmed);
                ReportFailedPlacement(program.host, *confirmed, error);
                return CountPlacement(program, error, *offered, size, filesShown, &*confirmed);
            }
        }
    }

    auto opened = OpenRestoreTarget(program, directories, sourcePath, workCopy);
    if (!opened) return RestoreResult::Failed;
    const auto& [target, directory] = *opened;

    const std::string leaf = PathLeaf(target.path);
    int error = 0;
    switch (program.job.RestoreOptions) {
    case kNever:
        error = MoveWorkCopy(workCopy, directory, leaf, false);
        if (error == EEXIST) { // the existing file stays
            ReportKept(program, target.path);
            return RestoreResult::Kept;
        }
        break;
    case kEver:
        error = MoveWorkCopy(workCopy, directory, leaf, true);
        break;
    default: { // the path confirmed above
        const bool yesToAll = answerForAll != nullptr && answerForAll->value_or(false);
        error = MoveWorkCopy(workCopy, directory, leaf, yesToAll);
        ReportFailedPlacement(program.host, target.path, error);
        break;
    }
    }
    return CountPlacement(program, error, target, size, filesShown);
}

// The temporary file a record is written to beside its target: short, so any leaf has room,
// and one per process.
const std::string& PartialLeaf() {
    static const std::string leaf = ".reelkeep-partial-" + std::to_string(::getpid());
    return leaf;
}

// Creates the temporary file in the directory just checked; -1 (errno set) when the
// directory refuses it.
int CreatePartial(const TargetDirectory& directory) {
    return ::openat(directory.fd(), PartialLeaf().c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// A small file whose name is free is written under that name at once: its data goes in a write
// or two, so it never stands half written for longer, and a rename per file would cost a
// restore of small files a quarter of its time. Larger files, and any that replace an existing
// one, go through the temporary file.
constexpr std::uint32_t kSmallTargetBytes = 65536;

// The file a record's data is written to: the target itself for a small file whose name is
// free (`small`), else the temporary file beside it; fd -1 and the errno value when neither
// could be created.
struct TargetFile {
    int fd = -1;
    bool small = false;
    int error = 0;
};

TargetFile CreateTargetFile(const TargetDirectory& directory, const RestoreTarget& target,
                            std::uint32_t size) {
    if (size <= kSmallTargetBytes) {
        const int fd = CreateIfFree(directory, PathLeaf(target.path));
        if (fd >= 0) return {fd, true, 0};
        if (errno == ENOENT) return {-1, false, ENOENT}; // the temporary file would fail alike
    }
    const int fd = CreatePartial(directory);
    return {fd, false, fd >= 0 ? 0 : errno};
}

// Opens the target's directory as the last file left it and creates the file there. A create
// that finds the directory removed since (ENOENT) makes it again and tries once more.
std::optional<OpenedTarget> OpenTargetFile(Program& program, TargetDirectories& directories,
                                           const std::string& sourcePath, std::uint32_t size,
                                           TargetFile& file) {
    auto opened = OpenRestoreTarget(program, directories, sourcePath, "", false);
    if (!opened) return std::nullopt;
    file = CreateTargetFile(opened->second, opened->first, size);
    if (file.error == ENOENT) {
        opened = OpenRestoreTarget(program, directories, sourcePath, "", true);
        if (!opened) return std::nullopt;
        file = CreateTargetFile(opened->second, opened->first, size);
    }
    return opened;
}

// Removes a small target this run created and could not complete.
void DropSmallTarget(const TargetDirectory& directory, const RestoreTarget& target) {
    ::unlinkat(directory.fd(), PathLeaf(target.path).c_str(), 0);
}

// Renames the complete temporary file into place (an existing file stays unless the run
// overwrites) and counts the file.
RestoreResult PutPartialInPlace(Program& program, const RestoreTarget& target,
                                const TargetDirectory& directory, std::uint32_t size,
                                int& filesShown) {
    const std::string leaf = PathLeaf(target.path);
    const bool replace = program.job.RestoreOptions == kEver;
    const int error = RenameWithin(directory, PartialLeaf(), leaf, replace);
    if (error != 0) ::unlinkat(directory.fd(), PartialLeaf().c_str(), 0);
    if (error == EEXIST && !replace) { // the existing file stays
        ReportKept(program, target.path);
        return RestoreResult::Kept;
    }
    return CountPlacement(program, error, target, size, filesShown);
}

// What becomes of a record's data once it is read whole: put in place, dropped, or kept
// beside the target as NAME.damaged.
// Wait: its checksum stands in the next header; it stays where it was written until then.
enum class Acceptance { Take, Drop, KeepAsDamaged, Wait };

// A file whose data is written beside its target and waits for its verdict.
struct WaitingFile {
    std::string name;  // as stored
    std::uint32_t crc; // of its data
    RestoreTarget target;
    TargetDirectory directory; // its own handle: the run's kept one moves on
    std::string written;       // the leaf it was written under
    std::uint32_t size;
    bool small; // written under the target's own leaf
};

constexpr const char* kDamagedSuffix = ".damaged";

// Renames what was written as `written` in the target's directory to NAME.damaged, replacing
// an earlier one; reports where it went.
void KeepAsDamaged(Program& program, const RestoreTarget& target, const TargetDirectory& directory,
                   const std::string& written) {
    const std::string kept = PathLeaf(target.path) + kDamagedSuffix;
    const int error = RenameWithin(directory, written, kept, true);
    if (error != 0) {
        ::unlinkat(directory.fd(), written.c_str(), 0);
        WriteProtocolLine(program, "Not kept: " + target.path + kDamagedSuffix + " (" +
                                       SystemErrorText(error) + ")");
        return;
    }
    WriteProtocolLine(program, "Kept as " + target.path + kDamagedSuffix + " for you to judge.");
}

// A plain record restored without asking: its data goes into a temporary file beside its
// target, renamed into place when complete, so it is written once and never half (a small
// file whose name is free goes under its name at once).
// `accept` sees the complete data before it is put in place.
RestoreResult RestoreInPlace(Program& program, TargetDirectories& directories, TapeHandle& handle,
                             const TFileHeader& header, const std::string& sourcePath,
                             int& filesShown, const std::function<Acceptance()>& accept,
                             std::optional<WaitingFile>& waiting) {
    TargetFile file;
    auto opened = OpenTargetFile(program, directories, sourcePath, header.DataSize, file);
    if (!opened) {
        ReadRecordData(program, handle, header, "");
        return RestoreResult::Failed;
    }
    const auto& [target, directory] = *opened;
    if (file.fd < 0) {
        ReadRecordData(program, handle, header, "");
        return CountPlacement(program, file.error, target, header.DataSize, filesShown);
    }
    const std::string written = file.small ? PathLeaf(target.path) : PartialLeaf();
    const std::string writtenPath = DirectoryOf(target.path) + written;
    const bool read = ReadRecordDataToFile(program, handle, header, file.fd, writtenPath);
    const Acceptance acceptance = read ? accept() : Acceptance::Drop;
    if (acceptance == Acceptance::Wait) {
        waiting =
            WaitingFile{header.Name, program.tape.LastDataCrc,
                        target,      TargetDirectory(::fcntl(directory.fd(), F_DUPFD_CLOEXEC, 0)),
                        written,     header.DataSize,
                        file.small};
        return RestoreResult::Kept;
    }
    if (acceptance != Acceptance::Take) {
        if (acceptance == Acceptance::KeepAsDamaged)
            KeepAsDamaged(program, target, directory, written);
        else
            ::unlinkat(directory.fd(), written.c_str(), 0);
        return RestoreResult::Failed;
    }
    if (file.small) return CountPlacement(program, 0, target, header.DataSize, filesShown);
    return PutPartialInPlace(program, target, directory, header.DataSize, filesShown);
}

// A packed record unpacked in memory, restored without asking the way a plain one is: its
// file goes through a temporary file beside its target, with the entry's permission bits
// and date, as the zip work file's extraction gives them.
RestoreResult RestoreUnpackedInPlace(Program& program, TargetDirectories& directories,
                                     const UnpackedEntry& entry, const std::string& sourcePath,
                                     int& filesShown) {
    const auto size = static_cast<std::uint32_t>(entry.data.size());
    TargetFile file;
    auto opened = OpenTargetFile(program, directories, sourcePath, size, file);
    if (!opened) return RestoreResult::Failed;
    const auto& [target, directory] = *opened;
    const auto writeEntry = [&entry](int fd) {
        int error = WriteFully(fd, entry.data.data(), entry.data.size(), 0);
        const struct timespec times[2] = {{0, UTIME_OMIT}, {entry.mtime, 0}};
        if (error == 0 && (::fchmod(fd, entry.mode) != 0 || ::futimens(fd, times) != 0))
            error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        return error;
    };
    if (file.fd < 0) return CountPlacement(program, file.error, target, size, filesShown);
    if (file.small) {
        const int error = writeEntry(file.fd);
        if (error != 0) DropSmallTarget(directory, target);
        return CountPlacement(program, error, target, size, filesShown);
    }
    if (const int error = writeEntry(file.fd); error != 0) {
        ::unlinkat(directory.fd(), PartialLeaf().c_str(), 0);
        return CountPlacement(program, error, target, size, filesShown);
    }
    return PutPartialInPlace(program, target, directory, size, filesShown);
}

// The catalog a restore run goes by: the one loaded before the run when it was read from this
// set's catalog, else the inserted tape's, read for this run into the work directory.
struct RunCatalog {
    std::unique_ptr<SpooledRecordEnds> spooled;
    // What the catalog lists; null when no catalog of the set could be read.
    const RecordEndList* listed = nullptr;
};

RunCatalog ReadRunCatalog(Program& program) {
    RunCatalog catalog;
    const TapeState& tape = program.tape;
    if (tape.LoadedFromCatalog && !tape.LoadedRecords.empty() &&
        tape.LoadedSetDate == TTapeDescription(program.state.TapeDescription).SetDate()) {
        catalog.listed = &tape.LoadedRecords;
        return catalog;
    }
    catalog.spooled = SpoolCatalogOfInsertedTape(program);
    if (catalog.spooled && !catalog.spooled->empty() && !program.state.CancelFlag)
        catalog.listed = catalog.spooled.get();
    return catalog;
}

// One restore run over the records of the set: a selected record is restored (a plain one
// written beside its target, a packed one or one whose place is asked for through the work
// copy directory); any other record is read past without being written anywhere.
class RestorePass {
  public:
    RestorePass(Program& program, std::vector<std::string> entries, RestoreOutcome& outcome,
                const RecordEndList* listed)
        : program_(program), state_(program.state), entries_(std::move(entries)),
          reached_(entries_.size(), false), outcome_(outcome), reader_(program, listed) {}

    // Reads the set from the stream's start to its end marker. A damaged stretch costs the
    // records in it: the reading goes on at the next intact header.
    void Run(TapeHandle& handle) {
        HeaderRead read = HeaderRead::End;
        do {
            PumpMessages(program_.host, 1);
            TFileHeader header;
            read = reader_.Next(handle, header);
            if (read == HeaderRead::Damaged) BeginLoss();
            SettleWaiting(read == HeaderRead::Record ? &header : nullptr);
            if (read == HeaderRead::Record) Take(handle, header, false);
            ShowProgress();
            PumpMessages(program_.host, 1);
        } while ((read == HeaderRead::Record || read == HeaderRead::Damaged) && !state_.CancelFlag);
        SettleWaiting(nullptr);
        if (joining_ && !state_.CancelFlag) GiveUpJoining();
        DropJoining();
        if (loss_ && !state_.CancelFlag) EndLoss(std::nullopt);
        // The last record before the end marker is the set's catalog; without the marker it
        // was a stored file like the others.
        SettlePending(read != HeaderRead::EndMarker && !state_.CancelFlag);
    }

    // The seeking reading goes by these records (the plan's); `catalogWords` says whether
    // they come from a catalog, whose reserved words hold the records' checksums.
    void SeekBy(const RecordEndList& records, bool catalogWords) {
        seekRecords_ = &records;
        seekWords_ = catalogWords;
    }

    // A record the seeking reading could not reach: its header lies in a damaged stretch.
    void LoseSeeked(std::size_t record) {
        const std::string name = seekRecords_->NameOf(record);
        if (!Selects(name)) return;
        MarkReached(name);
        ReportLost(name, program_.tape.BlockLost ? program_.tape.LastLostBlock : -1);
    }

    // A header the seeking reading reached, its data still in the stream. The catalog placed
    // it, so it is a stored file whatever its name.
    void TakeSeeked(TapeHandle& handle, const TFileHeader& header, std::size_t record) {
        seekedRecord_ = record;
        Take(handle, header, true);
        ShowProgress();
        PumpMessages(program_.host, 1);
    }

    // Before the set is read from tape 1: the names of the files the seeking reading restored,
    // so that none is restored twice.
    void NameTakenRecords(const RecordEndList& records) {
        for (const std::uint32_t record : takenRecords_)
            ++taken_[records.NameOf(record)];
        std::vector<std::uint32_t>().swap(takenRecords_);
    }

    // Whether an entry of the restore list selects the name (nothing is counted as reached).
    bool Selects(const std::string& name) const {
        for (const auto& entry : entries_)
            if (EntrySelects(entry, name)) return true;
        return false;
    }

    // A record's own name, or the name of the file whose part it holds.
    static bool EntrySelects(const std::string& entry, const std::string& name) {
        if (MatchRestoreEntry(name, FilePartOfName(name), entry)) return true;
        const auto part = PartOfName(name);
        if (!part) return false;
        const std::string file(part->fileName);
        return MatchRestoreEntry(file, FilePartOfName(file), entry);
    }

    // Entries that selected no record: named in the protocol.
    void ReportUnreached() {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (reached_[i]) continue;
            ++outcome_.notFound;
            WriteProtocolLine(program_, "Not found on tape: " + entries_[i]);
        }
    }

    int files_ = 0;

  private:
    struct Record {
        std::string name;
        bool written = false;
        bool listed = true;
        bool packed = false;
        RecordState state = RecordState::Unchecked;
    };

    void ShowProgress() {
        program_.host.SetValue(Shown::RestoredMegabytes,
                               static_cast<double>(state_.RestoredBytes / kMebibyte));
        program_.host.SetValue(Shown::RestoreTapeMegabytes,
                               static_cast<double>(state_.TapeBytes / kMebibyte));
    }

    void Take(TapeHandle& handle, const TFileHeader& header, bool seeking) {
        const std::string& name = header.Name;
        const std::string fileName = FilePartOfName(name);
        // A record follows the waiting one, so that was no catalog.
        SettlePending(true);
        if (const auto part = PartOfRecord(header)) {
            TakePart(handle, header, *part, seeking);
            return;
        }
        if (joining_) GiveUpJoining();
        if (!Selects(name)) {
            ReadRecordData(program_, handle, header, "");
            if (loss_ && reader_.Listing()) Judge(header, seeking);
            return;
        }
        // Read from tape 1, a record named like the catalog waits until the next header shows
        // whether it was the catalog; its work copy waits outside the work copy directory.
        if (!seeking && reader_.NamedLikeCatalog(name)) {
            Record record = ReadWorkCopy(handle, header, seeking);
            if (record.written) {
                const std::string workCopy = state_.WorkCopyDir + fileName;
                if (record.packed) UnpackWorkFile(program_, workCopy);
                record.packed = false;
                record.written = reader_.SetAside(workCopy);
            }
            pending_ = record;
            return;
        }
        const std::string* selecting = Selecting(name, seeking);
        if (selecting == nullptr) { // taken already by the seeking reading
            ReadRecordData(program_, handle, header, "");
            return;
        }
        // Without a question the file goes straight to its target, not through a work copy.
        const bool direct = program_.job.RestoreOptions != kAsking &&
                            !WorkPathOfRecord(program_.state, header).empty();
        if (direct && !header.Packed) {
            bool refused = false;
            const RestoreResult result = RestoreInPlace(
                program_, directories_, handle, header, SourceOf(name, *selecting), files_,
                [&] {
                    const RecordVerdict verdict = Judge(header, seeking);
                    // Read from tape 1 without the catalog, a file streamed to tape has its
                    // checksum in the next header.
                    if (!seeking && verdict.listed && verdict.state == RecordState::Unchecked &&
                        RecordReader::ChecksumStandsBehind(header))
                        return Acceptance::Wait;
                    const Acceptance acceptance = Accept(verdict);
                    refused = acceptance != Acceptance::Take;
                    return acceptance;
                },
                waiting_);
            // A record the verdict refused is counted by Accept already, and a read that
            // stopped the run is reported as an incomplete run, not per file; a file that
            // could not be put in place counts as failed.
            if (refused || (result == RestoreResult::Failed && state_.CancelFlag)) return;
            Count(result);
            return;
        }
        if (direct && reader_.FitsMemory(header)) {
            RestorePackedInMemory(handle, header, selecting, seeking);
            return;
        }
        Record record = ReadWorkCopy(handle, header, seeking);
        if (!record.written && state_.CancelFlag) return;
        Finish(record, selecting, WorkCopyPathOf(state_, name));
    }

    // One part of a file stored as part records: its stretch goes through its own work copy
    // and is joined to the parts before it; the file is restored once its last part is joined,
    // with the worst verdict of its parts. A part missing or out of order costs the file.
    void TakePart(TapeHandle& handle, const TFileHeader& header, const RecordPart& part,
                  bool seeking) {
        const std::string fileName(part.fileName);
        if (joining_ && (joining_->fileName != fileName || joining_->next != part.number ||
                         joining_->count != part.count))
            GiveUpJoining();
        const std::string* selecting = Selecting(header.Name, seeking);
        if (selecting == nullptr || (part.number != 1 && !joining_)) {
            ReadRecordData(program_, handle, header, "");
            if (loss_ && reader_.Listing()) Judge(header, seeking);
            if (selecting != nullptr) ReportMissingPart(fileName, 1, part.count);
            return;
        }
        // The part in front carries no checksum of its own where its check stands here.
        if (joining_ && joining_->unchecked) {
            const RecordState judged = JudgeByNextHeader(header, joining_->lastCrc);
            if (judged != RecordState::Unchecked) joining_->Worsen(judged);
        }
        Record record = ReadWorkCopy(handle, header, seeking);
        if (!record.written && state_.CancelFlag) {
            DropJoining();
            return;
        }
        if (part.number == 1) {
            partsLost_.clear();
            joining_ = Joining{fileName, *selecting, 1, part.count};
            RemoveWorkFile(JoinedPath());
        }
        JoinPart(header, record);
        if (part.number == part.count) FinishJoined();
    }

    struct Joining {
        std::string fileName;
        std::string selecting; // the restore list's entry that selects it
        std::uint32_t next = 1;
        std::uint32_t count = 0;
        bool written = true;
        bool listed = true;
        RecordState state = RecordState::Good;
        bool unchecked = false; // the last part's checksum stands in the next header
        std::uint32_t lastCrc = 0;
        double fileDate = 0.0;

        void Worsen(RecordState judged) {
            const auto rank = [](RecordState s) {
                return s == RecordState::Good        ? 0
                       : s == RecordState::Unchecked ? 1
                       : s == RecordState::Changed   ? 2
                                                     : 3;
            };
            if (rank(judged) > rank(state)) state = judged;
        }
    };

    std::string JoinedPath() const { return WorkCopyPathOf(state_, joining_->fileName); }

    // Appends the part just read (unpacked where packed) to the joined work copy; a part that
    // is not whole leaves its verdict on the file.
    void JoinPart(const TFileHeader& header, const Record& record) {
        Joining& joining = *joining_;
        ++joining.next;
        joining.written = joining.written && record.written;
        joining.listed = joining.listed && record.listed;
        joining.Worsen(record.state == RecordState::Unchecked ? RecordState::Good : record.state);
        joining.unchecked = record.written && record.state == RecordState::Unchecked &&
                            RecordReader::ChecksumStandsBehind(header);
        joining.lastCrc = program_.tape.LastDataCrc;
        joining.fileDate = header.FileDate;
        if (!record.written) return;
        const std::string partCopy = WorkCopyPathOf(state_, header.Name);
        if (record.packed && !reader_.UnpacksToWorkCopy(partCopy)) {
            joining.Worsen(RecordState::Damaged);
        } else if (const int error = JoinFile(partCopy.c_str(), JoinedPath().c_str()); error != 0) {
            WriteProtocolLine(program_, "Not restored: " + joining.fileName + " (" +
                                            SystemErrorText(error) + ")");
            joining.written = false;
        }
        RemoveWorkFile(partCopy);
        if (record.packed) RemoveWorkFile(state_.ZipPath);
    }

    // The last part is joined: the file is restored, or refused, as one record would be.
    void FinishJoined() {
        Joining joining = std::move(*joining_);
        joining_.reset();
        const RecordState state = joining.unchecked && joining.state == RecordState::Good
                                      ? RecordState::Unchecked
                                      : joining.state;
        const Record record{joining.fileName, joining.written, joining.listed, false, state};
        const std::string joined = WorkCopyPathOf(state_, joining.fileName);
        if (!joining.written) {
            RemoveWorkFile(joined);
        } else if (const FileDescriptor file(::open(joined.c_str(), O_WRONLY | O_CLOEXEC));
                   file.get() >= 0) {
            // Joining wrote it last; it gets the file's date.
            SetFileDate(program_, joining.fileName, file.get(), joining.fileDate);
        }
        Finish(record, &joining.selecting, joined);
    }

    // The file being joined lacks its next part: it is not restored.
    void GiveUpJoining() { ReportMissingPart(joining_->fileName, joining_->next, joining_->count); }

    void DropJoining() {
        if (!joining_) return;
        RemoveWorkFile(JoinedPath());
        joining_.reset();
    }

    // Names a file whose parts cannot be joined, once however many of its parts are missing.
    void ReportMissingPart(const std::string& fileName, std::uint32_t number, std::uint32_t count) {
        ReportPartsLost(fileName, " (part " + std::to_string(number) + " of " +
                                      std::to_string(count) + " is missing on tape)");
    }

    // A file stored as parts that lost one is not restored; it is named once however many of
    // its parts are lost, and what was joined of it goes.
    void ReportPartsLost(const std::string& fileName, const std::string& why) {
        if (joining_ && joining_->fileName == fileName) DropJoining();
        if (fileName == partsLost_) return;
        partsLost_ = fileName;
        WriteProtocolLine(program_, "Not restored: " + fileName + why);
        ++outcome_.damaged;
    }

    // What the catalog and the checksums say of the record whose data was just read; notes
    // where the record stands in the catalog.
    RecordVerdict Judge(const TFileHeader& header, bool seeking) {
        std::optional<std::uint32_t> word;
        bool listed = true;
        if (seeking && seekRecords_ != nullptr) {
            if (seekWords_) word = seekRecords_->EndOf(seekedRecord_).Reserved;
        } else if (reader_.Listing()) {
            const auto index = reader_.Locate(header);
            listed = index.has_value();
            if (index) {
                word = reader_.Listing()->records().EndOf(*index).Reserved;
                Reached(*index);
            }
        }
        RecordVerdict verdict = reader_.Judge(header, word);
        verdict.listed = listed;
        lastName_ = header.Name;
        return verdict;
    }

    // Whether a record so judged is put in place; anything else is named in the protocol.
    Acceptance Accept(const RecordVerdict& verdict) {
        const std::string& name = lastName_;
        if (verdict.Refused()) {
            WriteProtocolLine(program_, RefusedRecordLine(verdict.state, name) +
                                            UnreadableBlockText(verdict.lostBlock));
            ++outcome_.damaged;
            return state_.KeepDamaged ? Acceptance::KeepAsDamaged : Acceptance::Drop;
        }
        if (!verdict.listed) {
            WriteProtocolLine(program_, "Damaged when saved: " + name);
            ++outcome_.failed;
            return Acceptance::Drop;
        }
        return Acceptance::Take;
    }

    // A packed record that fits the bound: unpacked in memory and put in place directly. A
    // record that is not listed or not read whole, and a zip the in-memory reading refuses,
    // go the way of a larger one (the zip work file), which gives them their outcome.
    void RestorePackedInMemory(TapeHandle& handle, const TFileHeader& header,
                               const std::string* selecting, bool seeking) {
        const std::string& name = header.Name;
        const bool written = reader_.ReadZip(handle, header);
        if (!written && state_.CancelFlag) return;
        const RecordVerdict verdict = written ? Judge(header, seeking) : RecordVerdict{};
        Record record{name, written, verdict.listed, true, verdict.state};
        const std::string workCopy = WorkCopyPathOf(state_, name);
        if (written && record.listed && !verdict.Refused() && reader_.UnpackZip()) {
            Count(RestoreUnpackedInPlace(program_, directories_, reader_.Unpacked(),
                                         SourceOf(name, *selecting), files_));
            return;
        }
        if (written && record.listed) record.written = reader_.WriteZipWorkFile(header);
        Finish(record, selecting, workCopy);
    }

    // Reads a record's data into its work copy (the zip work file for a packed one).
    Record ReadWorkCopy(TapeHandle& handle, const TFileHeader& header, bool seeking) {
        const bool written = ReadRecordIntoWorkCopy(program_, handle, header, false);
        const RecordVerdict verdict = written ? Judge(header, seeking) : RecordVerdict{};
        return Record{header.Name, written, verdict.listed, header.Packed, verdict.state};
    }

    // The entry that selects the name, counted as reached; null for none, and for a record the
    // seeking reading took before the set had to be read from tape 1.
    const std::string* Selecting(const std::string& name, bool seeking) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!EntrySelects(entries_[i], name)) continue;
            if (seeking) {
                takenRecords_.push_back(static_cast<std::uint32_t>(seekedRecord_));
            } else if (auto done = taken_.find(name); done != taken_.end() && done->second > 0) {
                --done->second;
                return nullptr;
            }
            reached_[i] = true;
            return &entries_[i];
        }
        return nullptr;
    }

    // The stored path a file is restored under: its own below a directory entry, else the
    // entry that names it.
    static const std::string& SourceOf(const std::string& name, const std::string& selecting) {
        return IsDirectoryEntry(selecting) ? name : selecting;
    }

    // Settles the record that waits to show whether it was the catalog: restored when it was
    // a stored file, its copy removed either way.
    void SettlePending(bool storedFile) {
        if (!pending_) return;
        if (storedFile) Resolve(*pending_, reader_.PendingPath());
        reader_.DropSetAside();
        pending_.reset();
    }

    // Restores or drops the waiting record whose work copy (if written) is at `copy`.
    void Resolve(const Record& record, const std::string& copy) {
        const std::string workCopy = WorkCopyPathOf(state_, record.name);
        const std::string* selecting = Selecting(record.name, false);
        if (selecting && record.written && copy != workCopy &&
            std::rename(copy.c_str(), workCopy.c_str()) != 0) {
            WriteProtocolLine(program_,
                              "Not restored: " + record.name + " (" + SystemErrorText(errno) + ")");
            ++outcome_.failed;
            RemoveWorkFile(copy);
            return;
        }
        if (selecting) Finish(record, selecting, workCopy);
        if (record.written) RemoveWorkFile(copy);
    }

    // Restores a selected record from its work copy.
    void Finish(const Record& record, const std::string* selecting, const std::string& workCopy) {
        if (record.written && !record.listed) {
            WriteProtocolLine(program_, "Damaged when saved: " + record.name);
            ++outcome_.failed;
        } else if (!record.written) {
            ++outcome_.failed;
        } else if (record.state == RecordState::Damaged || record.state == RecordState::Changed) {
            lastName_ = record.name;
            if (Accept({true, record.state, -1}) == Acceptance::KeepAsDamaged)
                KeepWorkCopy(record, selecting, workCopy);
        } else if (record.packed && !reader_.UnpacksToWorkCopy(workCopy)) {
            // The zip's own checksum or form is broken: as damaged as a wrong record checksum.
            lastName_ = record.name;
            if (Accept({true, RecordState::Damaged, -1}) == Acceptance::KeepAsDamaged)
                KeepWorkCopy(record, selecting, workCopy);
        } else {
            Count(RestoreFileAnswering(program_, directories_, SourceOf(record.name, *selecting),
                                       FilePartOfName(record.name), files_, &answerForAll_));
        }
        if (record.written) {
            RemoveWorkFile(workCopy);
            if (record.packed) RemoveWorkFile(state_.ZipPath);
        }
    }

    // Puts the waiting file in place or not, by the checksum `next` carries of it (none: the
    // stream ended or the next header is damaged, and it is placed unchecked, as from older
    // tapes, with a line saying so).
    void SettleWaiting(const TFileHeader* next) {
        if (!waiting_) return;
        WaitingFile file = std::move(*waiting_);
        waiting_.reset();
        const RecordState judged =
            next ? JudgeByNextHeader(*next, file.crc) : RecordState::Unchecked;
        lastName_ = file.name;
        if (judged == RecordState::Unchecked)
            WriteProtocolLine(program_, "Not checked: " + file.name +
                                            " (its checksum was lost with the record behind it)");
        const Acceptance acceptance =
            judged == RecordState::Unchecked ? Acceptance::Take : Accept({true, judged, -1});
        if (acceptance == Acceptance::Take) {
            Count(file.small ? CountPlacement(program_, 0, file.target, file.size, files_)
                             : PutPartialInPlace(program_, file.target, file.directory, file.size,
                                                 files_));
        } else if (acceptance == Acceptance::KeepAsDamaged) {
            KeepAsDamaged(program_, file.target, file.directory, file.written);
        } else {
            ::unlinkat(file.directory.fd(), file.written.c_str(), 0);
        }
    }

    // Keeps a damaged record beside its target: the file as unpacked where that works, else
    // the record's bytes as they are (a zip for a packed record).
    void KeepWorkCopy(const Record& record, const std::string* selecting,
                      const std::string& workCopy) {
        const std::string source = SourceOf(record.name, *selecting);
        std::string from = workCopy;
        std::string suffix = kDamagedSuffix;
        if (record.packed && !reader_.UnpacksToWorkCopy(workCopy)) {
            from = state_.ZipPath;
            suffix += ".zip";
        }
        auto opened = OpenRestoreTarget(program_, directories_, source, "");
        if (!opened) return;
        const auto& [target, directory] = *opened;
        const int error = MoveWorkCopy(from, directory, PathLeaf(target.path) + suffix, true);
        WriteProtocolLine(program_, error == 0
                                        ? "Kept as " + target.path + suffix + " for you to judge."
                                        : "Not kept: " + target.path + suffix + " (" +
                                              SystemErrorText(error) + ")");
    }

    // Damage cost the records from the last one read on: they are named when the reading
    // finds its next record (or the end).
    void BeginLoss() {
        if (loss_) return;
        loss_ = DamagedStretch::Begin(program_.tape, lastIndex_);
    }

    // The catalog's record `index` was read: records between it and the last before are lost.
    void Reached(std::size_t index) {
        if (loss_) EndLoss(index);
        lastIndex_ = index;
    }

    // Names every selected record the damage cost, up to `upTo` (the catalog's end without).
    void EndLoss(std::optional<std::size_t> upTo) {
        const DamagedStretch loss = *loss_;
        loss_.reset();
        if (!reader_.Listing()) {
            WriteProtocolLine(program_, "Not restored: the files stored in the damaged stretch" +
                                            BlockText(loss.block) + " (no catalog names them)");
            ++outcome_.damaged;
            return;
        }
        loss.ForEachLost(reader_.Listing()->records(), upTo, [&](const std::string& name) {
            if (!Selects(name) || reader_.NamedLikeCatalog(name)) return;
            MarkReached(name);
            ReportLost(name, loss.block);
        });
    }

    static std::string BlockText(std::int64_t block) {
        return UnreadableBlockText(block, " (its header on tape is damaged)");
    }

    void ReportLost(const std::string& name, std::int64_t block) {
        if (const auto part = PartOfName(name)) {
            ReportPartsLost(std::string(part->fileName), BlockText(block));
            return;
        }
        WriteProtocolLine(program_, "Not restored: " + name + BlockText(block));
        ++outcome_.damaged;
    }

    // Counts the entries that select a lost record as reached: the record is named already.
    void MarkReached(const std::string& name) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (EntrySelects(entries_[i], name)) reached_[i] = true;
    }

    void Count(RestoreResult result) {
        if (result == RestoreResult::Restored) ++outcome_.restored;
        if (result == RestoreResult::Failed) ++outcome_.failed;
        if (result == RestoreResult::Kept) ++outcome_.kept;
    }

    Program& program_;
    ProgramState& state_;
    std::vector<std::string> entries_;
    std::vector<bool> reached_;
    RestoreOutcome& outcome_;
    RecordReader reader_;
    // The directory the run last wrote into, kept open for its next file.
    TargetDirectories directories_;
    std::optional<Record> pending_;
    std::optional<bool> answerForAll_; // this run's "Yes to all" / "No to all"
    // How many records of each name the seeking reading took.
    // Records the seeking reading restored, as indexes into its plan: their names are looked
    // up only when the set has to be read from tape 1 after all.
    std::vector<std::uint32_t> takenRecords_;
    std::size_t seekedRecord_ = 0;
    std::map<std::string, int> taken_;
    // The records the seeking reading goes by, and whether their words are checksums.
    const RecordEndList* seekRecords_ = nullptr;
    bool seekWords_ = false;
    // The name of the record judged last, for its protocol line.
    std::string lastName_;
    // The catalog's index of the record read last, and a damaged stretch not yet accounted for.
    std::optional<std::size_t> lastIndex_;
    std::optional<DamagedStretch> loss_;
    std::optional<WaitingFile> waiting_;
    std::optional<Joining> joining_; // a file stored as parts, joined part by part
    std::string partsLost_;          // the file of parts named as not restored last
};

// The seeking reading: true when it read everything it planned; false when the set has to be
// read from tape 1, which the protocol says.
bool RestoreBySeeking(Program& program, const RecordEndList* listed, RestorePass& pass) {
    std::string reason;
    const auto selects = [&pass](const std::string& name) { return pass.Selects(name); };
    if (const auto plan = PlanSeekRestore(program.state, program.tape, listed, selects, reason)) {
        pass.SeekBy(plan->places.records(), listed != nullptr || program.tape.LoadedFromCatalog);
        const auto take = [&pass](TapeHandle& handle, const TFileHeader& header,
                                  std::size_t record) { pass.TakeSeeked(handle, header, record); };
        const auto lost = [&pass](std::size_t record) { pass.LoseSeeked(record); };
        if (ReadRunsBySeeking(program, *plan, take, lost, reason)) return true;
        pass.NameTakenRecords(plan->places.records());
    }
    if (program.state.CancelFlag) return true;
    WriteProtocolLine(program, "The tape set is read from tape 1: " + reason + ".");
    return false;
}

} // namespace

RestoreOutcome RestoreSelection(Program& program, RestoreReading reading) {
    ProgramStream stream(program);
    ProgramState& state = program.state;
    RestoreOutcome outcome;
    if (!UnlockTapeSet(program)) {
        outcome.incomplete = true;
        return outcome;
    }
    WorkDirScope workFiles(program.host, program.state, "Start Restore");
    if (!workFiles) {
        outcome.incomplete = true;
        return outcome;
    }

    const double start = program.clock.Now();
    state.CancelFlag = false;
    program.host.ShowPage(Shown::RestorePage);
    BusyStateScope busy(program.host);
    ReadPastDamageScope pastDamage(program.tape);
    const Cursor cursor = BeginBusyCursor(program.host);

    try {
        WriteFramedLine(program, "Restore startet at: " + FormatDateTime(program.clock.Now()));

        SetTapeBlockSize(program);
        state.RestoredBytes = 0;
        state.TapeBytes = 0;
        program.host.SetValue(Shown::RestoredFiles, 0);
        program.host.SetValue(Shown::RestoreTapeMegabytes, 0);

        std::vector<std::string> entries = program.state.RestoreList;
        NormaliseLines(entries);
        if (entries.empty()) {
            EndBusyCursor(program.host, cursor);
            program.host.ShowMessage("No Files or Directories selected!");
            busy.Leave();
            program.host.ShowPage(Shown::ProtocolPage);
            outcome.notFound = 1;
            return outcome;
        }

        // A disk image tape with a chosen target disk goes to that disk, never to files.
        const auto disk = DiskNumberOfLine(state.DiskRestoreTarget);
        if (disk && !RestoreDiskImage(program, *disk)) outcome.incomplete = true;
        RunCatalog catalog;
        if (!disk && !state.CancelFlag) {
            catalog = ReadRunCatalog(program);
            state.TapeBytes = 0;
            if (!catalog.listed && !state.CancelFlag)
                WriteProtocolLine(program,
                                  "Warning: the catalog of this tape set could not be read from "
                                  "this tape (no end marker, or the set continues on further "
                                  "tapes); a file that was damaged when it was saved cannot be "
                                  "told apart and is restored as it is on tape.");
        }

        RestorePass pass(program, std::move(entries), outcome, catalog.listed);
        const bool seeked = !disk && !state.CancelFlag && reading == RestoreReading::Seek &&
                            RestoreBySeeking(program, catalog.listed, pass);
        TapeHandle handle;
        if (!disk && !seeked && !state.CancelFlag && EnsureFirstTapeOfSet(program) &&
            RewindTape(program)) {
            PumpMessages(program.host, 1);
            handle = BeginReadFromStart(stream);
        }
        if (handle) {
            pass.Run(handle);
            CloseTape(program.clock, handle, 1);
        }
        if (state.CancelFlag) outcome.incomplete = true;
        if (!disk) pass.ReportUnreached();

        const std::string finished =
            std::string(outcome.incomplete ? "Restore cancelled at: " : "Restore finished at: ") +
            FormatDateTime(program.clock.Now()) +
            "  Elapsed Time: " + ElapsedText(program.clock, start);
        program.host.SetText(Shown::StatusLine, finished);
        WriteProtocolLine(program, "");
        WriteProtocolLine(program, std::to_string(pass.files_) + " Files proceded.");
        WriteProtocolLine(program, std::to_string(state.RestoredBytes / kMebibyte) + " MB.");
        if (outcome.NotRestored() > 0)
            WriteProtocolLine(program, NotRestoredText(outcome.NotRestored()));
        WriteProtocolLine(program, "");
        WriteProtocolLine(program, finished);
        WriteProtocolLine(program, "");
    } catch (...) {
        EndBusyCursor(program.host, cursor);
        throw;
    }
    EndBusyCursor(program.host, cursor);
    busy.Leave();
    program.host.ShowPage(Shown::ProtocolPage);
    // A run that got through says at its end that not everything came back; a cancelled or
    // stopped one has said why it ended.
    if (!outcome.incomplete && outcome.NotRestored() > 0)
        program.host.ShowMessage(NotRestoredText(outcome.NotRestored()));
    return outcome;
}

std::string NotRestoredText(int count) {
    return std::to_string(count) +
           (count == 1 ? " selected file was not restored" : " selected files were not restored") +
           " (see \"Not restored:\", \"Refused:\" and \"Not found on tape:\" in the protocol).";
}

void PickRestoreDirectory(Program& program) {
    LoadTapeDescription(program);
    if (IsDiskTape(program.state)) {
        ShowDiskRestoreSource(program.host, program.state);
        return;
    }
    program.host.ShowPage(Shown::RestorePage);
    OpenDirPickerForRestore(program.host, program.job);
}

} // namespace reelkeep
