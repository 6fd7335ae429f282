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

std::string RunLockPath(const Program& program) {
    return program.state.ProgramDir + ".reelkeep-run.lock";
}

void CleanWorkDirectory(const Program& program) {
    if (!program.state.WorkCopyDir.empty()) RemoveFilesIn(program.state.WorkCopyDir);
    if (!program.state.WorkDir.empty()) RemoveFilesIn(program.state.WorkDir);
}

std::string WorkDirBusyText(const std::string& programDir, const std::string& holder) {
    return "The program directory " + programDir + " is in use by " + holder +
           ". Its work files belong to that run; please wait until it has finished and try "
           "again.";
}

WorkDirScope::WorkDirScope(Program& program, const std::string& what, WhenBusy whenBusy)
    : program_(program) {
    ProgramState& s = program.state;
    if (s.WorkDirDepth == 0) {
        auto lock = std::make_unique<OwnerLock>();
        if (!lock->TryAcquire(RunLockPath(program), what)) {
            if (whenBusy == WhenBusy::Refuse) {
                s.OwnerRefused = true;
                program.host.MessageBox(WorkDirBusyText(s.ProgramDir, lock->HolderText()),
                                        "Program directory busy", MessageKind::Warning,
                                        Buttons::Ok);
            }
            return;
        }
        s.WorkDirLock = std::move(lock);
        CleanWorkDirectory(program);
    }
    ++s.WorkDirDepth;
    held_ = true;
}

WorkDirScope::~WorkDirScope() {
    if (!held_) return;
    ProgramState& s = program_.state;
    if (--s.WorkDirDepth > 0) return;
    CleanWorkDirectory(program_);
    s.WorkDirLock.reset();
}

} // namespace reelkeep
