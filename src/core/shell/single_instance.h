#pragma once

#include <string>

namespace reelkeep {

// The single-instance guard: an flock on a file named after the executable's file name
// (without directory and extension), per user. Held until the object is destroyed.
class SingleInstanceLock {
  public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process now holds the lock; false when another process holds it.
    bool TryAcquire(const std::string& executablePath);

    // Whether some process holds the lock of that executable name (used by the service).
    static bool IsHeld(const std::string& executablePath);

    static std::string LockPathFor(const std::string& executablePath);

  private:
    int fd_ = -1;
};

// The name of the guard: file name without directory and extension.
std::string InstanceName(const std::string& executablePath);

} // namespace reelkeep
