#include "restore/restore_run.h"
#include "restore/restore_question.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "job/job_lists.h"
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
#include <sys/stat.h>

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
                                   const std::string& fileName, int& filesShown,
                                   std::optional<bool>* answerForAll) {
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
            program.host.ShowMessage("File " + placedAt + " could not restored: " +
                                     SystemErrorText(error) + ". It stays in " + workCopy);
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
                          const std::string& fileName, int& filesShown) {
    return RestoreFileAnswering(program, sourcePath, fileName, filesShown, nullptr);
}

RestoreOutcome RestoreSelection(Program& program) {
    ProgramState& state = program.state;
    RestoreOutcome outcome;
    EnsureFirstTapeOfSet(program);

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

        int files = 0;
        std::optional<bool> answerForAll; // this run's "Yes to all" / "No to all"
        TapeHandle handle;
        if (RewindTape(program)) {
            PumpMessages(program, 1);
            handle = BeginReadFromStart(program);
        }
        if (handle) {
            std::string name;
            do {
                PumpMessages(program, 1);
                FileRecordInfo info;
                name = ReadFileRecord(program, handle, false, false, &info);
                program.host.SetValue("LEDDisplay6",
                                      static_cast<double>(state.RestoredBytes / kBytesPerMegabyte));
                program.host.SetValue("LEDDisplay10",
                                      static_cast<double>(state.TapeBytes / kBytesPerMegabyte));
                const std::string fileName = FilePartOfName(name);
                if (!name.empty() && fileName != state.CatalogFileName) {
                    const std::string* selecting = nullptr;
                    for (const auto& entry : entries)
                        if (MatchRestoreEntry(name, fileName, entry)) {
                            selecting = &entry;
                            break;
                        }
                    if (selecting && !info.workFileWritten) {
                        ++outcome.failed;
                    } else if (selecting) {
                        const std::string& source =
                            IsDirectoryEntry(*selecting) ? name : *selecting;
                        switch (RestoreFileAnswering(program, source, fileName, files, &answerForAll)) {
                        case RestoreResult::Restored:
                            ++outcome.restored;
                            break;
                        case RestoreResult::Failed:
                            ++outcome.failed;
                            break;
                        case RestoreResult::Kept:
                            break;
                        }
                    } else if (info.workFileWritten) {
                        RemoveWorkFile(state.WorkDir + fileName);
                    }
                }
                PumpMessages(program, 1);
            } while (!name.empty() && !state.CancelFlag);
            CloseTape(program, handle, 1);
        }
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
