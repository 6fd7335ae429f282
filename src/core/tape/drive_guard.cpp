#include "tape/drive_guard.h"

namespace reelkeep {

std::string DriveBusyText(const std::string& holder) {
    return "The tape drive is busy with \"" + holder +
           "\". Please wait until it has finished and try again.";
}

DriveGuard::DriveGuard(Program& program, const std::string& holder) : program_(program) {
    std::string& current = program.state.DriveHolder;
    if (!current.empty()) {
        program.host.MessageBox(DriveBusyText(current), "Tape drive busy", MessageKind::Warning,
                                Buttons::Ok);
        return;
    }
    current = holder;
    acquired_ = true;
}

DriveGuard::~DriveGuard() {
    if (acquired_) program_.state.DriveHolder.clear();
}

bool RunHoldingDrive(Program& program, const std::string& holder,
                     const std::function<void()>& command) {
    DriveGuard guard(program, holder);
    if (!guard) return false;
    command();
    return true;
}

} // namespace reelkeep
