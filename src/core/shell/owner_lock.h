#pragma once

#include <string>

namespace reelkeep {

// An flock on a lock file that names its holder: the program, its process id and what it
// does, so that a refused second owner can say who holds the resource. The lock ends with
// the object or with the process (the kernel drops it), never by a stale file.
class OwnerLock {
  public:
    OwnerLock() = default;
    ~OwnerLock();
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;

    // Takes the lock without waiting. False when another owner holds it (HolderText then says
    // who) or the lock file cannot be made (HolderText says why).
    bool TryAcquire(const std::string& lockPath, const std::string& what);
    // Takes the lock last held again, waiting for whoever holds it meanwhile. False when the
    // lock file cannot be opened.
    bool Reacquire();
    void Release();
    bool Held() const { return fd_ >= 0; }
    // After a refused TryAcquire: "PROGRAM (process PID): WHAT", or the system's error.
    const std::string& HolderText() const { return holder_; }

  private:
    bool Acquire(bool wait);
    int fd_ = -1;
    std::string path_;
    std::string what_;
    std::string holder_;
};

// This program's name as the holder text gives it (the executable's file name).
std::string OwnProgramName();

} // namespace reelkeep
