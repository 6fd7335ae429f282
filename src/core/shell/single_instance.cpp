#include "shell/single_instance.h"

#include "common/path_leaf.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace reelkeep {

std::string InstanceName(const std::string& executablePath) {
    std::string name = PathLeaf(executablePath);
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string SingleInstanceLock::LockPathFor(const std::string& executablePath) {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && *runtimeDir != '\0')
        return std::string(runtimeDir) + "/" + InstanceName(executablePath) + ".lock";
    return "/tmp/" + InstanceName(executablePath) + "-" + std::to_string(::getuid()) + ".lock";
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool SingleInstanceLock::TryAcquire(const std::string& executablePath) {
    const std::string path = LockPathFor(executablePath);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true; // no place for a lock: do not keep the program from starting
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The holder's process id, for whoever looks at the lock (the service, an operator).
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::write(fd, pid.data(), pid.size()) < 0) {
        // Only the id is missing then; the lock itself holds.
    }
    fd_ = fd;
    return true;
}

bool SingleInstanceLock::IsHeld(const std::string& executablePath) {
    const std::string path = LockPathFor(executablePath);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace reelkeep
