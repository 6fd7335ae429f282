#include "tape/drive_guard.h"

#include "tape/drive_access.h"
#include "tape/virtual_drive.h"

#include <exception>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// The st driver's minor number carries the drive in its low five bits and the mode and
// rewind choice above them.
constexpr unsigned kStDriveBits = 0x1F;

std::string LockDirectory() {
    return ::access("/run/lock", W_OK) == 0 ? "/run/lock/" : "/tmp/";
}

} // namespace

std::string DriveBusyText(const std::string& holder) {
    return "The tape drive is busy with \"" + holder +
           "\". Please wait until it has finished and try again.";
}

std::string DriveLockPath(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode)) return VirtualDrive(devicePath).Directory() + ".owner";
    if (!S_ISCHR(st.st_mode)) return "";
    return LockDirectory() + "reelkeep-tape-" + std::to_string(major(st.st_rdev)) + "-" +
           std::to_string(minor(st.st_rdev) & kStDriveBits) + ".lock";
}

std::optional<std::string> DriveHolderElsewhere(Program& program) {
    if (!program.state.DriveHolder.empty()) return std::nullopt;
    const std::string lockPath = DriveLockPath(TapeDevicePath(program));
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
    std::string refusal = current;
    if (refusal.empty()) {
        const std::string device = TapeDevicePath(program);
        // The program's own virtual drive comes into being on first use.
        if (device == program.state.ProgramDir + "vtape/") {
            try {
                VirtualDrive(device).EnsureCreated();
            } catch (const std::exception&) {
                // Opening the drive reports it.
            }
        }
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
    if (use == DriveUse::Run && changeLock_.Held()) program.tape.TapeChangeLock = &changeLock_;
}

DriveGuard::~DriveGuard() {
    if (!acquired_) return;
    program_.state.DriveHolder.clear();
    if (program_.tape.TapeChangeLock == &changeLock_) program_.tape.TapeChangeLock = nullptr;
}

TapePromptWindow::TapePromptWindow(Program& program) {
    OwnerLock* lock = program.tape.TapeChangeLock;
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
