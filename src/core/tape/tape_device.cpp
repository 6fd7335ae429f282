/*
 * Decides from a path which kind of drive is meant, opens it with the matching driver and names
 * its lock file. MakeOwnDriveOnFirstUse has to run before OpenTapeDeviceAt to have an effect on
 * that open.
 */
#include "tape/tape_device.h"

#include "tape/st_tape_device.h"
#include "tape/virtual_drive.h"

#include <cstdlib>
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
    // The slash at the end is needed, as the caller appends the file name directly.
    return ::access("/run/lock", W_OK) == 0 ? "/run/lock/" : "/tmp/";
}

} // namespace

TapeHandle OpenTapeDeviceAt(const std::string& path, TapeCode& error, StSystem* system) {
    struct stat st {};
    // A path that does not exist also goes to the virtual drive, which then sets `error`.
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return OpenStTape(path, error, system ? *system : RealStSystem());
    return OpenVirtualTape(path, error);
}

std::string ResolveTapeDevicePath(const std::string& commandLinePath,
                                  const std::string& programDir) {
    if (!commandLinePath.empty()) return commandLinePath;
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("REELKEEP_TAPE"); env != nullptr && *env != '\0') return env;
    struct stat st {};
    if (::stat("/dev/nst0", &st) == 0 && S_ISCHR(st.st_mode)) return "/dev/nst0";
    return programDir + "vtape/";
}

DriveKind DriveKindAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return DriveKind::Missing;
    if (S_ISCHR(st.st_mode)) return DriveKind::StDrive;
    if (S_ISDIR(st.st_mode)) return DriveKind::VirtualDrive;
    return DriveKind::Other;
}

std::string DriveLockPath(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode)) return VirtualDrive(devicePath).Directory() + ".owner";
    if (!S_ISCHR(st.st_mode)) return "";
    // On Linux st0 has minor 0 and nst0 minor 128; both give 0 under the mask and so share one
    // lock file.
    return LockDirectory() + "reelkeep-tape-" + std::to_string(major(st.st_rdev)) + "-" +
           std::to_string(minor(st.st_rdev) & kStDriveBits) + ".lock";
}

bool IsOwnDrive(const std::string& path, const std::string& programDir) {
    // An exact comparison of text: `programDir` must end in a slash, and "vtape" without its slash
    // does not match.
    return path == programDir + "vtape/";
}

void MakeOwnDriveOnFirstUse(const std::string& path, const std::string& programDir) {
    if (!IsOwnDrive(path, programDir)) return;
    try {
        VirtualDrive(path).EnsureCreated();
    } catch (const std::exception&) {
        // Opening the drive reports it.
    }
}

} // namespace reelkeep
