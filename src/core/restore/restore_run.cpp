#include "restore/restore_run.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "job/job_lists.h"
#include "restore/restore_seek.h"
#include "restore/restore_target.h"
#include "restore/restore_tree.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/tape_description.h"
#include "job/job_options.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

// The target of a stored file and its opened directory; nothing when the name is refused or
// the directory cannot be made (both reported; a work copy is removed).
std::optional<std::pair<RestoreTarget, TargetDirectory>>
OpenRestoreTarget(Program& program, const std::string& sourcePath, const std::string& workCopy) {
    const auto target = TargetOf(program.job.RestorePath, sourcePath);
    if (!target) {
        WriteProtocolLine(program, "Refused: " + sourcePath +
                                       " (its name leads outside the restore directory)");
        RemoveWorkFile(workCopy);
        return std::nullopt;
    }
    DirectoryFailure failure = DirectoryFailure::None;
    TargetDirectory directory = OpenTargetDirectory(*target, failure);
    if (failure == DirectoryFailure::SymbolicLink) {
        WriteProtocolLine(program, "Refused: " + sourcePath + " (a symbolic link in " +
                                       DirectoryOf(target->path) +
                                       " leads outside the restore directory)");
        RemoveWorkFile(workCopy);
        return std::nullopt;
    }
    if (failure != DirectoryFailure::None) {
        program.host.ShowMessage("Directory " + DirectoryOf(target->path) + " could not createt");
        return std::nullopt;
    }
    return std::make_pair(*target, std::move(directory));
}

// Reports a file put at `placedAt` (error 0) or the error that kept it from there.
RestoreResult CountPlacement(Program& program, int error, const std::string& placedAt,
                             std::uint32_t size, int& filesShown) {
    if (error != 0) {
        WriteProtocolLine(program,
                          "Not restored: " + placedAt + " (" + SystemErrorText(error) + ")");
        return RestoreResult::Failed;
    }
    program.host.SetValue("LEDDisplay7", ++filesShown);
    program.state.RestoredBytes += size;
    ProtocolFileLine(program, placedAt, size);
    return RestoreResult::Restored;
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

// A plain record restored without asking: its data goes into a temporary file beside its
// target, renamed into place when complete, so it is written once and never half.
RestoreResult RestoreInPlace(Program& program, TapeHandle& handle, const TFileHeader& header,
                             const std::string& sourcePath, int& filesShown) {
    auto opened = OpenRestoreTarget(program, sourcePath, "");
    if (!opened) {
        ReadRecordData(program, handle, header, "");
        return RestoreResult::Failed;
    }
    const auto& [target, directory] = *opened;
    const std::string leaf = target.path.substr(DirectoryOf(target.path).size());
    // Short, so any leaf has room, and one per process.
    const std::string partialLeaf = ".reelkeep-partial-" + std::to_string(::getpid());
    const std::string partial = DirectoryOf(target.path) + partialLeaf;
    // Created in the directory just checked; a directory that refuses it fails this file.
    const int fd = ::openat(directory.fd(), partialLeaf.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        ReadRecordData(program, handle, header, "");
        return CountPlacement(program, error, target.path, header.DataSize, filesShown);
    }
    ::close(fd);
    if (!ReadRecordData(program, handle, header, partial)) {
        ::unlink(partial.c_str());
        return RestoreResult::Failed;
    }
    const bool replace = program.job.RestoreOptions == kEver;
    const int error = MoveWorkCopy(partial, directory, leaf, replace);
    if (error != 0) ::unlink(partial.c_str());
    if (error == EEXIST && !replace) return RestoreResult::Kept; // the existing file stays
    return CountPlacement(program, error, target.path, header.DataSize, filesShown);
}

// Takes the records of one restore: restores a selected record (a plain one written beside its
// target, a packed one or one whose place is asked for through the work directory); reads any
// other record past without writing it anywhere.
class SelectionReader {
  public:
    SelectionReader(Program& program, const std::vector<std::string>& entries,
                    RestoreOutcome& outcome)
        : program_(program), entries_(entries), outcome_(outcome) {}

    int files = 0;

    // The entry of the restore list that selects a stored name; null for none.
    const std::string* SelectingEntry(const std::string& name) const {
        const std::string fileName = FilePartOfName(name);
        if (fileName == program_.state.CatalogFileName) return nullptr;
        for (const auto& entry : entries_)
            if (MatchRestoreEntry(name, fileName, entry)) return &entry;
        return nullptr;
    }

    // The header was just read; its data follows in the stream.
    void Take(TapeHandle& handle, const TFileHeader& header, bool remember) {
        const std::string& name = header.Name;
        const std::string* selecting = SelectingEntry(name);
        // A file already taken by the reading that seeked is passed over when the set is
        // read again from tape 1.
        if (selecting && !remember) {
            auto done = taken_.find(name);
            if (done != taken_.end() && done->second > 0) {
                --done->second;
                selecting = nullptr;
            }
        }
        if (!selecting) {
            ReadRecordData(program_, handle, header, "");
            return;
        }
        if (remember) ++taken_[name];
        const std::string& source = IsDirectoryEntry(*selecting) ? name : *selecting;
        if (!header.Packed && program_.job.RestoreOptions != kAsking &&
            !WorkPathOfRecord(program_, header).empty()) {
            const RestoreResult result = RestoreInPlace(program_, handle, header, source, files);
            // A read that stopped the run is reported as an incomplete run, not per file.
            if (!(result == RestoreResult::Failed && program_.state.CancelFlag)) Count(result);
            return;
        }
        const std::string path = WorkPathOfRecord(program_, header);
        if (path.empty())
            WriteProtocolLine(program_, "Skipped: " + name + " (no usable file name on tape)");
        if (!ReadRecordData(program_, handle, header, path)) {
            // A read that stopped the run is reported as an incomplete run, not per file.
            if (!program_.state.CancelFlag) ++outcome_.failed;
            return;
        }
        Count(RestoreFile(program_, source, FilePartOfName(name), files));
    }

    void Count(RestoreResult result) {
        if (result == RestoreResult::Restored) ++outcome_.restored;
        if (result == RestoreResult::Failed) ++outcome_.failed;
    }

    void ShowProgress() {
        const ProgramState& state = program_.state;
        program_.host.SetValue("LEDDisplay6",
                               static_cast<double>(state.RestoredBytes / kBytesPerMegabyte));
        program_.host.SetValue("LEDDisplay10",
                               static_cast<double>(state.TapeBytes / kBytesPerMegabyte));
    }

  private:
    Program& program_;
    const std::vector<std::string>& entries_;
    RestoreOutcome& outcome_;
    // How many records of each name the seeking reading took.
    std::map<std::string, int> taken_;
};

// The seeking reading: true when it read everything it planned; false when the set has to be
// read from tape 1, which the protocol says.
bool RestoreBySeeking(Program& program, SelectionReader& reader) {
    std::string reason;
    const auto selects = [&reader](const std::string& name) {
        return reader.SelectingEntry(name) != nullptr;
    };
    if (const auto plan = PlanSeekRestore(program, selects, reason)) {
        const auto take = [&](TapeHandle& handle, const TFileHeader& header) {
            reader.Take(handle, header, true);
            reader.ShowProgress();
            PumpMessages(program, 1);
        };
        if (ReadRunsBySeeking(program, *plan, take, reason)) return true;
    }
    WriteProtocolLine(program, "The tape set is read from tape 1: " + reason + ".");
    return false;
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

RestoreResult RestoreFile(Program& program, const std::string& sourcePath,
                          const std::string& fileName, int& filesShown) {
    ProgramState& state = program.state;
    const std::string workCopy = state.WorkDir + fileName;
    UnpackWorkFile(program, workCopy);

    struct stat st {};
    if (::stat(workCopy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        WriteProtocolLine(program, "Not restored: " + sourcePath + " (the work copy " + workCopy +
                                       " is missing: " + SystemErrorText(errno) + ")");
        return RestoreResult::Failed;
    }
    const auto size = static_cast<std::uint32_t>(st.st_size);

    auto opened = OpenRestoreTarget(program, sourcePath, workCopy);
    if (!opened) return RestoreResult::Failed;
    const auto& [target, directory] = *opened;

    const std::string leaf = target.path.substr(DirectoryOf(target.path).size());
    std::string placedAt = target.path;
    int error = 0;
    switch (program.job.RestoreOptions) {
    case kNever:
        error = MoveWorkCopy(workCopy, directory, leaf, false);
        if (error == EEXIST) return RestoreResult::Kept; // the existing file stays
        break;
    case kEver:
        error = MoveWorkCopy(workCopy, directory, leaf, true);
        break;
    default: {
        const auto confirmed = program.host.InputBox("Restoredialog", "Restore to:", target.path);
        if (!confirmed) {
            RemoveWorkFile(workCopy);
            return RestoreResult::Kept;
        }
        placedAt = *confirmed;
        error = MoveToConfirmedPath(workCopy, placedAt, target, directory);
        if (error != 0) {
            program.host.ShowMessage("File " + placedAt + " could not restored: " +
                                     SystemErrorText(error) + ". It stays in " + workCopy);
        }
        break;
    }
    }
    return CountPlacement(program, error, placedAt, size, filesShown);
}

RestoreOutcome RestoreSelection(Program& program, RestoreReading reading) {
    ProgramState& state = program.state;
    RestoreOutcome outcome;

    const double start = program.clock.Now();
    state.CancelFlag = false;
    program.host.ShowPage(kRestorePage);
    BusyStateScope busy(program);
    const Cursor cursor = BeginBusyCursor(program);
    struct Cleanup {
        Program& program;
        ~Cleanup() {
            RemoveWorkFile(program.state.CatalogPath);
            RemoveWorkFile(program.state.ZipPath);
        }
    } cleanup{program};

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
            return outcome;
        }

        SelectionReader reader(program, entries, outcome);
        const bool seeked = reading == RestoreReading::Seek && RestoreBySeeking(program, reader);
        TapeHandle handle;
        if (!seeked && !state.CancelFlag) {
            EnsureFirstTapeOfSet(program);
            if (RewindTape(program)) {
                PumpMessages(program, 1);
                handle = BeginReadFromStart(program);
            }
        }
        if (handle) {
            bool more = true;
            do {
                PumpMessages(program, 1);
                TFileHeader header;
                more = ReadRecordHeader(program, handle, header);
                if (more) reader.Take(handle, header, false);
                reader.ShowProgress();
                PumpMessages(program, 1);
            } while (more && !state.CancelFlag);
            CloseTape(program, handle, 1);
        }
        const int files = reader.files;
        if (state.CancelFlag) outcome.incomplete = true;

        const std::string finished = "Restore finished at: " + FormatDateTime(program.clock.Now()) +
                                     "  Elapsed Time: " + ElapsedText(program, start);
        program.host.SetText(kStatus, finished);
        WriteProtocolLine(program, "");
        WriteProtocolLine(program, std::to_string(files) + " Files proceded.");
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
        program.host.ShowMessage(kDiskTapeText);
        return;
    }
    program.host.ShowPage(kRestorePage);
    OpenDirPickerForRestore(program);
}

} // namespace reelkeep
