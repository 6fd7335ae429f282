/*
 * Takes an exclusive flock through a descriptor kept in fd_; the file's text only tells others who
 * holds it. TryAcquire stores the path and purpose that Reacquire uses again, and both drop a lock
 * still held before they call Acquire. Acquire sets fd_ only once the lock is taken, so fd_ >= 0
 * means held.
 */
#include "shell/owner_lock.h"

#include "common/errors.h"
#include "common/path_leaf.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

constexpr std::size_t kMaxHolderText = 512;

std::string ReadHolder(int fd) {
    char buffer[kMaxHolderText];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    // Drops the newline that Acquire writes after the name; an empty file gives the fallback text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text.empty() ? "another process" : text;
}

} // namespace

std::string OwnProgramName() {
    char path[4096];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "reelkeep";
    return PathLeaf(std::string(path, static_cast<std::size_t>(n)));
}

OwnerLock::~OwnerLock() {
    Release();
}

bool OwnerLock::TryAcquire(const std::string& lockPath, const std::string& what) {
    Release();
    path_ = lockPath;
    what_ = what;
    return Acquire(false);
}

bool OwnerLock::Reacquire() {
    Release();
    return !path_.empty() && Acquire(true);
}

bool OwnerLock::Acquire(bool wait) {
    holder_.clear();
    // Only its maker writes the holder's name; other users of a shared drive open it for
    // reading, which is all an flock needs.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno == EACCES) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        holder_ = "the lock file " + path_ + " cannot be opened: " + SystemErrorText(errno);
        return false;
    }
    int locked = 0;
    // LOCK_NB makes a lock held elsewhere fail at once; a waiting call starts again when a signal
    // interrupts it.
    do
        locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (locked != 0 && wait && errno == EINTR);
    if (locked != 0) {
        holder_ = ReadHolder(fd);
        ::close(fd);
        return false;
    }
    const std::string text =
        OwnProgramName() + " (process " + std::to_string(::getpid()) + "): " + what_ + "\n";
    // On a descriptor opened for reading this fails: the name is skipped, but the lock still
    // counts.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
    }
    fd_ = fd;
    return true;
}

void OwnerLock::Release() {
    if (fd_ < 0) return;
    // An empty file tells nobody a stale name; closing drops the lock.
    [[maybe_unused]] const int truncated = ::ftruncate(fd_, 0);
    ::close(fd_);
    fd_ = -1;
}

} // namespace reelkeep
