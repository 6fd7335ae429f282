/*
 * Guards the work directories with a lock file and empties them around a run. Scopes nest through
 * WorkDirDepth in the shared state: the outermost takes the lock and cleans, inner ones just
 * count. Callers must test the scope, as a busy lock leaves it unheld.
 */
#include "shell/work_dir.h"

#include <filesystem>

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

void RemoveFilesIn(const std::string& directory) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        std::error_code ignored;
        if (!entry.is_directory(ignored)) fs::remove(entry.path(), ignored);
    }
}

} // namespace

std::string RunLockPath(const ProgramState& state) {
    // Joined without a separator, so ProgramDir must end with one for the file to lie inside it.
    return state.ProgramDir + ".reelkeep-run.lock";
}

void CleanWorkDirectory(const ProgramState& state) {
    if (!state.WorkCopyDir.empty()) RemoveFilesIn(state.WorkCopyDir);
    if (!state.WorkDir.empty()) RemoveFilesIn(state.WorkDir);
}

std::string WorkDirBusyText(const std::string& programDir, const std::string& holder) {
    return "The program directory " + programDir + " is in use by " + holder +
           ". Its work files belong to that run; please wait until it has finished and try "
           "again.";
}

WorkDirScope::WorkDirScope(Host& host, ProgramState& state, const std::string& what,
                           WhenBusy whenBusy)
    : state_(state) {
    ProgramState& s = state;
    if (s.WorkDirDepth == 0) {
        auto lock = std::make_unique<OwnerLock>();
        if (!lock->TryAcquire(RunLockPath(s), what)) {
            if (whenBusy == WhenBusy::Refuse) {
                s.OwnerRefused = true;
                host.MessageBox(WorkDirBusyText(s.ProgramDir, lock->HolderText()),
                                "Program directory busy", MessageKind::Warning, Buttons::Ok);
            }
            return;
        }
        s.WorkDirLock = std::move(lock);
        CleanWorkDirectory(s);
    }
    ++s.WorkDirDepth;
    held_ = true;
}

WorkDirScope::~WorkDirScope() {
    // A scope that was refused never raised the depth and must not lower it.
    if (!held_) return;
    ProgramState& s = state_;
    if (--s.WorkDirDepth > 0) return;
    // Cleaned while the lock is still held; after the release another process could already be
    // writing its own files here.
    CleanWorkDirectory(s);
    s.WorkDirLock.reset();
}

} // namespace reelkeep
