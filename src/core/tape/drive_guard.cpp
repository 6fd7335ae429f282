/*
 * Keeps the drive to one holder at a time, within the program through state.DriveHolder and
 * between programs through a lock whose path comes from the device. DriveGuard claims both for its
 * lifetime, and RunHoldingDrive wraps a command in such a guard. A second lock lets a tape change
 * in while a run waits at a prompt: TapePromptWindow releases it and takes it back afterwards.
 */
#include "tape/drive_guard.h"

#include "tape/drive_access.h"
#include "tape/tape_device.h"

namespace reelkeep {

std::string DriveBusyText(const std::string& holder) {
    return "The tape drive is busy with \"" + holder +
           "\". Please wait until it has finished and try again.";
}

std::optional<std::string> DriveHolderElsewhere(ProgramState& state) {
    // A holder in this program is not "elsewhere", so the lock is not probed.
    if (!state.DriveHolder.empty()) return std::nullopt;
    const std::string lockPath = DriveLockPath(TapeDevicePath(state));
    OwnerLock probe;
    if (lockPath.empty() || probe.TryAcquire(lockPath, "Tape Info")) return std::nullopt;
    return probe.HolderText();
}

std::string TapeChangeLockPath(const std::string& driveLockPath) {
    return driveLockPath + ".change";
}

DriveGuard::DriveGuard(Program& program, const std::string& holder, DriveUse use)
    : program_(program) {
    std::string& current = program.state.DriveHolder;
    // A holder already set in this program refuses at once, so guards cannot be nested.
    std::string refusal = current;
    if (refusal.empty()) {
        const std::string device = TapeDevicePath(program.state);
        MakeOwnDriveOnFirstUse(device, program.state.ProgramDir);
        const std::string lockPath = DriveLockPath(device);
        if (!lockPath.empty()) {
            const std::string changePath = TapeChangeLockPath(lockPath);
            if (lock_.TryAcquire(lockPath, holder)) {
                // A tape change let in at another run's prompt may still be finishing.
                if (use == DriveUse::Run && changeLock_.TryAcquire(changePath, holder) == false)
                    changeLock_.Reacquire();
            } else if (use != DriveUse::TapeChange || !changeLock_.TryAcquire(changePath, holder)) {
                refusal = lock_.HolderText();
            }
        }
    }
    if (!refusal.empty()) {
        program.state.OwnerRefused = true;
        program.host.MessageBox(DriveBusyText(refusal), "Tape drive busy", MessageKind::Warning,
                                Buttons::Ok);
        return;
    }
    current = holder;
    acquired_ = true;
    // The pointer leads into this guard, so the destructor must clear it before the lock goes
    // away.
    if (use == DriveUse::Run && changeLock_.Held()) program.tape.TapeChangeLock = &changeLock_;
}

DriveGuard::~DriveGuard() {
    // A refused guard leaves DriveHolder alone, since the name there belongs to someone else.
    if (!acquired_) return;
    program_.state.DriveHolder.clear();
    if (program_.tape.TapeChangeLock == &changeLock_) program_.tape.TapeChangeLock = nullptr;
}

TapePromptWindow::TapePromptWindow(TapeState& tape) {
    OwnerLock* lock = tape.TapeChangeLock;
    // With nothing released here, the destructor has nothing to take back.
    if (lock == nullptr || !lock->Held()) return;
    lock->Release();
    changeLock_ = lock;
}

TapePromptWindow::~TapePromptWindow() {
    // Without the lock the run goes on: the owner lock still keeps other runs out.
    if (changeLock_ != nullptr) changeLock_->Reacquire();
}

bool RunHoldingDrive(Program& program, const std::string& holder,
                     const std::function<void()>& command, DriveUse use) {
    DriveGuard guard(program, holder, use);
    if (!guard) return false;
    command();
    return true;
}

} // namespace reelkeep
